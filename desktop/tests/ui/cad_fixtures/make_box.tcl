# The same box as make_box.geo, written as IGES by OpenCASCADE's DRAW
# (gmsh writes no IGES):  occt-draw -b -f make_box.tcl, with the TK libraries
# under their unversioned names on LD_LIBRARY_PATH (the -dev package has them)
pload MODELING DATAEXCHANGE
box b 2 1 0.5
brepiges b box.igs
exit
