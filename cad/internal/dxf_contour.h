#pragma once
// Sampling of LWPOLYLINE outlines, bulge arcs included, into 3D contours.

#include "cad/dxf_document.h"

namespace cad {

// Interior samples per bulge arc: an arc becomes 25 equal sub-arcs.
inline constexpr int kBulgeArcSamples = 24;

// Fills polyline.contour from its vertices: each segment (and for a closed polyline the closing
// one) through sampleBulgeArc with kBulgeArcSamples samples at z = elevation, then for an open
// polyline its last vertex. The closing point is not repeated; `extrusion` is not applied.
// Throws std::runtime_error "LWPOLYLINE produced a non-finite sampled vertex".
void sampleLwPolylineContour(DxfLwPolyline& polyline);

// Appends the segment from `start` to `end` (the bulge is the start vertex's) to `points`: the
// start point and up to `samples` interior arc points, never the end point, which starts the next
// segment. A zero-length segment (within 1e-12) appends nothing; a straight one only its start.
void sampleBulgeArc(const DxfLwPolylineVertex& start, const DxfLwPolylineVertex& end, int samples, Contour& points,
                    double z);

} // namespace cad
