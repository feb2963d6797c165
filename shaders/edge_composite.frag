#version 450
#extension GL_GOOGLE_include_directive : require
// The edge composite of the 4x plan: depth and pick are read per sample from the multisampled
// targets, so that outlines are antialiased like the scene.

layout(set = 0, binding = 1) uniform sampler2DMS depthSamples;
layout(set = 0, binding = 3) uniform isampler2DMS pickSamples;

#define SAMPLES 4
float depthAt(ivec2 p, int s) { return texelFetch(depthSamples, p, s).r; }
int pickAt(ivec2 p, int s) { return texelFetch(pickSamples, p, s).r; }

#include "edge_composite.glsl"
