// Per-product mesh volumes of one IFC file as the web-ifc package (a reader independent of ours)
// meshes it, for tests/tools/compare_volumes.py:
//
//   node web_ifc_volumes.js FILE [OUT.tsv]
//
// One header line, then one row per product that received at least one triangle, by ascending
// express id: id, type, triangles, volume_m3 (6 decimals), closed (0|1), open_edges, name.
// volume_m3 is the signed volume its triangles enclose (divergence theorem), each placed geometry's
// vertices taken through its flatTransformation and the placed geometries of a product summed; it
// means something only when closed=1. closed: every placed geometry of the product, with its
// vertices welded at equal local positions, uses each edge as often in one direction as in the
// other (open_edges counts the edges that do not, over all of them). The package's +Y up turn is a
// rotation and leaves volumes as they are. Writes to OUT.tsv, or to standard output without it.
// Exits 0 on success, 1 when the file cannot be opened, 2 on a bad command line. The package is
// found through NODE_PATH (tests/tools/node/node_modules).
'use strict';
const meshes = require('./web_ifc_meshes.js');

function clean(text) {
  return String(text).replace(/[\t\r\n]/g, ' ');
}

// Edges of one geometry whose uses in the two directions do not balance, vertices welded by
// their local position (the package may repeat a vertex per face for its normals).
function openEdges(verts, index) {
  const weld = new Map();
  const id = new Uint32Array(verts.length / 6);
  for (let v = 0; v < id.length; v += 1) {
    const key = `${verts[6 * v]},${verts[6 * v + 1]},${verts[6 * v + 2]}`;
    let w = weld.get(key);
    if (w === undefined) {
      w = weld.size;
      weld.set(key, w);
    }
    id[v] = w;
  }
  const balance = new Map();
  for (let t = 0; t + 2 < index.length; t += 3) {
    for (let k = 0; k < 3; k += 1) {
      const a = id[index[t + k]], b = id[index[t + (k + 1) % 3]];
      if (a === b) continue;
      const key = a < b ? `${a},${b}` : `${b},${a}`;
      balance.set(key, (balance.get(key) || 0) + (a < b ? 1 : -1));
    }
  }
  let open = 0;
  for (const n of balance.values()) if (n !== 0) open += 1;
  return open;
}

async function main() {
  const [file, out] = process.argv.slice(2);
  if (!file) {
    process.stderr.write('usage: node web_ifc_volumes.js FILE [OUT.tsv]\n');
    return 2;
  }
  const products = new Map();
  const opened = await meshes.streamPlacedGeometries(file, (expressId, verts, index, m) => {
    let s = products.get(expressId);
    if (!s) {
      s = { triangles: 0, volume: 0, open: 0, ref: null };
      products.set(expressId, s);
    }
    s.triangles += Math.floor(index.length / 3);
    s.open += openEdges(verts, index);
    const world = (v) => {
      const x = verts[6 * v], y = verts[6 * v + 1], z = verts[6 * v + 2];
      return [m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
        m[2] * x + m[6] * y + m[10] * z + m[14]];
    };
    // Around the product's first vertex, so that far-off coordinates lose no digits.
    if (!s.ref) s.ref = world(index[0]);
    const r = s.ref;
    for (let t = 0; t + 2 < index.length; t += 3) {
      const a = world(index[t]), b = world(index[t + 1]), c = world(index[t + 2]);
      for (let k = 0; k < 3; k += 1) {
        a[k] -= r[k];
        b[k] -= r[k];
        c[k] -= r[k];
      }
      s.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
        a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
    }
  });
  if (!opened) return 1;
  const { api, model } = opened;
  const rows = ['id\ttype\ttriangles\tvolume_m3\tclosed\topen_edges\tname'];
  for (const id of [...products.keys()].sort((a, b) => a - b)) {
    const s = products.get(id);
    const line = api.GetLine(model, id);
    const name = line && line.Name && line.Name.value !== undefined && line.Name.value !== null ? line.Name.value : '';
    const type = api.GetNameFromTypeCode(api.GetLineType(model, id));
    const volume = s.volume.toFixed(6);
    rows.push([id, type, s.triangles, volume === '-0.000000' ? '0.000000' : volume, s.open ? 0 : 1, s.open,
      clean(name)].join('\t'));
  }
  api.CloseModel(model);
  meshes.writeRows(out, rows);
  return 0;
}

meshes.runMain(main);
