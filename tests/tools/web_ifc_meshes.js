// What the web-ifc scripts beside this one share: opening a file with the package (found through
// NODE_PATH, tests/tools/node/node_modules) and walking every placed geometry of its meshes,
// writing the rows, and ending the process with main's exit code.
'use strict';
const fs = require('fs');
const WebIFC = require('web-ifc');

// Opens `file` and calls visit(expressId, vertices, indices, matrix) for every placed geometry
// with at least one triangle: vertices are position and normal interleaved (six floats each),
// matrix the column-major flatTransformation. Returns { api, model } for the caller to read
// lines and close the model, or null (with a message) when the file cannot be opened.
async function streamPlacedGeometries(file, visit) {
  // The package logs a line per element it cannot convert; the comparisons read only the rows.
  for (const name of ['log', 'info', 'warn', 'debug']) console[name] = () => {};
  const api = new WebIFC.IfcAPI();
  await api.Init();
  if (typeof api.SetLogLevel === 'function' && WebIFC.LogLevel) api.SetLogLevel(WebIFC.LogLevel.LOG_LEVEL_OFF);
  const model = api.OpenModel(new Uint8Array(fs.readFileSync(file)));
  if (model < 0 || !api.IsModelOpen(model)) {
    process.stderr.write(`cannot open ${file}\n`);
    return null;
  }
  api.StreamAllMeshes(model, (mesh) => {
    const placed = mesh.geometries;
    for (let i = 0; i < placed.size(); i += 1) {
      const p = placed.get(i);
      const geometry = api.GetGeometry(model, p.geometryExpressID);
      const verts = api.GetVertexArray(geometry.GetVertexData(), geometry.GetVertexDataSize());
      const index = api.GetIndexArray(geometry.GetIndexData(), geometry.GetIndexDataSize());
      geometry.delete();
      if (index.length < 3) continue;
      visit(mesh.expressID, verts, index, p.flatTransformation);
    }
  });
  return { api, model };
}

// The rows, one a line, to `out` or to standard output without it.
function writeRows(out, rows) {
  const text = `${rows.join('\n')}\n`;
  if (out) fs.writeFileSync(out, text);
  else process.stdout.write(text);
}

// Runs main and exits with its code; an exception exits 2 with its stack.
function runMain(main) {
  main().then((code) => process.exit(code), (error) => {
    process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
    process.exit(2);
  });
}

module.exports = { streamPlacedGeometries, writeRows, runMain };
