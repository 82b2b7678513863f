// A 2 × 1 × 0.5 m box through OpenCASCADE, saved as STEP and IGES:
//   gmsh -0 make_box.geo
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 2, 1, 0.5};
Save "box.step";
Save "box.iges";
