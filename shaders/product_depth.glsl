// Faces of different products that lie in one plane (a slab edge flush with a wall's face, a
// frame flush with its reveal) get depths that differ only by rounding, so the depth test picks
// between them pixel by pixel: their colours flicker and the edge composite, seeing the pick id
// flip, fills the shared area with outline noise. Scaling each product's reverse-Z depth by a
// tiny factor of its own makes one of them win everywhere. The largest factor moves a surface by
// 3e-5 of its distance from the eye, under a millimetre at 30 m.
vec4 withProductDepth(vec4 clip, int productId) {
  if (productId == 0) return clip;
  uint rank = (uint(productId) * 2654435761u) >> 27; // 0 to 31, spread over neighbouring ids
  clip.z *= 1.0 + float(rank) * 9.5367432e-7;      // steps of 2^-20, eight float ulps
  return clip;
}
