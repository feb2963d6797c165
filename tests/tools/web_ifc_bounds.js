// Per-product world bounds of one IFC file as the web-ifc package (a reader independent of ours)
// meshes it, in the TSV format of `ifc-bounds-dump --bounds`:
//
//   node web_ifc_bounds.js FILE [OUT.tsv]
//
// One header line, then one row per product that received at least one triangle, by ascending
// express id: guid, id, type, triangles, minx, miny, minz, maxx, maxy, maxz (metres, 4 decimals).
// The package hands out meshes with +Y up; they are turned back to the file's +Z up
// ((x, y, z) -> (x, -z, y)) so that both sides' boxes compare axis by axis. Writes to OUT.tsv, or
// to standard output without it. Exits 0 on success, 1 when the file cannot be opened, 2 on a bad
// command line. The package is found through NODE_PATH (tests/tools/node/node_modules).
'use strict';
const meshes = require('./web_ifc_meshes.js');

function fixed4(v) {
  const s = v.toFixed(4);
  return s === '-0.0000' ? '0.0000' : s;
}

async function main() {
  const [file, out] = process.argv.slice(2);
  if (!file) {
    process.stderr.write('usage: node web_ifc_bounds.js FILE [OUT.tsv]\n');
    return 2;
  }
  const boxes = new Map();
  const opened = await meshes.streamPlacedGeometries(file, (expressId, verts, index, m) => {
    let b = boxes.get(expressId);
    if (!b) {
      b = { triangles: 0, min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };
      boxes.set(expressId, b);
    }
    b.triangles += index.length / 3;
    // Only the vertices the triangles use: position and normal interleaved, six floats each.
    const used = new Uint8Array(verts.length / 6);
    for (let k = 0; k < index.length; k += 1) used[index[k]] = 1;
    for (let v = 0; v < used.length; v += 1) {
      if (!used[v]) continue;
      const x = verts[6 * v], y = verts[6 * v + 1], z = verts[6 * v + 2];
      const wx = m[0] * x + m[4] * y + m[8] * z + m[12];
      const wy = m[1] * x + m[5] * y + m[9] * z + m[13];
      const wz = m[2] * x + m[6] * y + m[10] * z + m[14];
      const w = [wx, -wz, wy];
      for (let k = 0; k < 3; k += 1) {
        if (w[k] < b.min[k]) b.min[k] = w[k];
        if (w[k] > b.max[k]) b.max[k] = w[k];
      }
    }
  });
  if (!opened) return 1;
  const { api, model } = opened;
  const rows = ['guid\tid\ttype\ttriangles\tminx\tminy\tminz\tmaxx\tmaxy\tmaxz'];
  for (const id of [...boxes.keys()].sort((a, b) => a - b)) {
    const b = boxes.get(id);
    const line = api.GetLine(model, id);
    const guid = line && line.GlobalId && typeof line.GlobalId.value === 'string' ? line.GlobalId.value : '';
    const type = api.GetNameFromTypeCode(api.GetLineType(model, id));
    rows.push([guid, id, type, b.triangles, ...b.min.map(fixed4), ...b.max.map(fixed4)].join('\t'));
  }
  api.CloseModel(model);
  meshes.writeRows(out, rows);
  return 0;
}

meshes.runMain(main);
