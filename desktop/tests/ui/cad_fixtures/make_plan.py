# A small floor plan drawn with ezdxf (Debian's python3-ezdxf):
#   /usr/bin/python3 make_plan.py
import ezdxf

doc = ezdxf.new("R2010")
msp = doc.modelspace()
msp.add_lwpolyline([(0, 0), (8, 0), (8, 6), (0, 6)], close=True)
msp.add_line((4, 0), (4, 6))
msp.add_line((0, 3), (4, 3))
msp.add_circle((6, 3), 1)
msp.add_arc((4, 3), 0.9, 270, 360)
doc.saveas("plan.dxf")
