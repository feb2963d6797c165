#pragma once
// Solids swept along a directrix: the disk sweeps of reinforcing bars and pipes, and profile
// sweeps with a fixed reference direction or along a reference surface.

#include <TopoDS_Shape.hxx>

#include "ifclib/geom/kernel/curve.h"
#include "ifclib/geom/kernel/mesher.h"
#include "ifclib/geom/kernel/types.h"

namespace ifclib::geom::kernel {

// IfcSweptDiskSolid along an already trimmed directrix, as a solid for booleans: a disk of
// `radius` (a ring when 0 < innerRadius < radius) kept normal to the directrix. Each line
// segment becomes a cylinder and each circular arc a torus part, so the surface lies at
// `radius` around the directrix; where consecutive segments meet at an angle, the outer half of
// the disk turned about the bend fills the joint (a ball at a full reversal). The result is a
// compound of overlapping solids whose union is the swept disk; its mesh carries inner vertices
// (end disks at joints), so on polylines with sharp bends the mean vertex distance falls below
// the radius: display meshes come from meshSweptDisk. Building it never iterates and never
// hangs, whatever the bends. Elliptical segments are swept as pipes. Throws GeometryError for a
// non-positive radius or a directrix without length.
[[nodiscard]] TopoDS_Shape makeSweptDisk(const Curve& directrix, double radius, double innerRadius = 0.0);

// The same swept disk meshed directly, without OpenCASCADE: rings of vertices around the
// directrix (arcs sampled by the options' deflections), joined at bends by rings turned about
// the bend's axis on the outer side and by the mitre line on the inner side, so that every
// vertex lies at `radius` (or innerRadius) from the directrix and the tube is closed (except
// where the directrix doubles back on itself exactly). This is the display path for
// reinforcing bars; makeSweptDisk is for items that take part in booleans. Vertices are always
// welded. Throws GeometryError as makeSweptDisk does.
[[nodiscard]] Mesh meshSweptDisk(const Curve& directrix, double radius, double innerRadius, const MeshOptions& options);

// IfcFixedReferenceSweptAreaSolid and IfcSurfaceCurveSweptAreaSolid (on a planar reference
// surface): `profile` (a face in the XY plane) is carried along `directrix` with its plane normal
// to the directrix's tangent, its origin on the directrix and its X axis along `xReference`
// projected onto that plane (the fixed reference, or the reference plane's normal). Corners of
// the directrix are mitred. `position` is the item's placement, applied last.
[[nodiscard]] TopoDS_Shape sweepProfile(const TopoDS_Shape& profile, const Curve& directrix, const Vec3& xReference,
                                        const Matrix4& position = Matrix4::identity());

// The part of a polyline between IFC curve parameters `start` and `end` (parameter i at
// point i, counting from 0; each segment spans one unit). A polyline of more than one segment
// with end == 1 is the whole polyline, as several exporters write for complete bars.
[[nodiscard]] Curve trimPolyline(const std::vector<Vec3>& points, double start, double end);

// A directrix segment with the length of curve parameter it spans (a polyline's segment 1, a
// trimmed line its parameter range, a conic its angle range in the file's angle unit); the
// parameter runs linearly along the segment as segmentPointAt's does. range >= 0; a segment of
// range 0 is skipped.
struct ParameterisedSegment {
  CurveSegment segment;
  double range = 0.0;
};

// The part of a chain of segments between curve parameters `start` and `end`, the chain's
// parameter being the segments' ranges concatenated from 0. The bounds are taken in either order
// and clamped to the chain; where they leave nothing of it, the whole chain is returned, since
// exporters mean the whole bar rather than no bar.
[[nodiscard]] Curve trimByParameter(const std::vector<ParameterisedSegment>& segments, double start, double end);

} // namespace ifclib::geom::kernel
