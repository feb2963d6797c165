#version 450
#extension GL_GOOGLE_include_directive : require
// The edge composite of the single-sampled plan.

layout(set = 0, binding = 1) uniform sampler2D depthTexels;
layout(set = 0, binding = 3) uniform isampler2D pickTexels;

#define SAMPLES 1
float depthAt(ivec2 p, int s) { return texelFetch(depthTexels, p, 0).r; }
int pickAt(ivec2 p, int s) { return texelFetch(pickTexels, p, 0).r; }

#include "edge_composite.glsl"
