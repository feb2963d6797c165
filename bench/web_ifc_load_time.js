// Times the web engine's open-and-stream-all-meshes on one IFC file, for the side-by-side load
// comparison (bench/load_side_by_side.py):
//
//   node web_ifc_load_time.js FILE
//
// Prints one line: file=... ok=1 meshes=... triangles=... seconds=... peak_rss_mb=...
// seconds runs from reading the file through opening it and fetching every streamed mesh's
// vertex and index arrays (the engine's start-up is not counted); peak_rss_mb is the process's
// peak resident set. The engine's own log is silenced (it writes a line per element it cannot
// convert, which would be timed too). The package is found through NODE_PATH
// (tests/tools/node/node_modules).
'use strict';
const fs = require('fs');
const WebIFC = require('web-ifc');

const print = (line) => process.stdout.write(`${line}\n`);

async function main() {
  const file = process.argv[2];
  if (!file) {
    process.stderr.write('usage: node web_ifc_load_time.js FILE\n');
    return 2;
  }
  for (const name of ['log', 'info', 'warn', 'error', 'debug']) console[name] = () => {};
  const api = new WebIFC.IfcAPI();
  await api.Init();
  if (typeof api.SetLogLevel === 'function' && WebIFC.LogLevel) api.SetLogLevel(WebIFC.LogLevel.LOG_LEVEL_OFF);
  const start = process.hrtime.bigint();
  const model = api.OpenModel(new Uint8Array(fs.readFileSync(file)));
  if (model < 0 || !api.IsModelOpen(model)) {
    print(`file=${file} ok=0`);
    return 1;
  }
  let meshes = 0;
  let triangles = 0;
  api.StreamAllMeshes(model, (mesh) => {
    meshes += 1;
    const placed = mesh.geometries;
    for (let i = 0; i < placed.size(); i += 1) {
      const geometry = api.GetGeometry(model, placed.get(i).geometryExpressID);
      api.GetVertexArray(geometry.GetVertexData(), geometry.GetVertexDataSize());
      triangles += api.GetIndexArray(geometry.GetIndexData(), geometry.GetIndexDataSize()).length / 3;
      geometry.delete();
    }
  });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const peakMb = process.resourceUsage().maxRSS / 1024;
  api.CloseModel(model);
  print(`file=${file} ok=1 meshes=${meshes} triangles=${triangles} seconds=${seconds.toFixed(3)} ` +
              `peak_rss_mb=${peakMb.toFixed(1)}`);
  return 0;
}

main().then((code) => process.exit(code), (error) => {
  process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
  process.exit(2);
});
