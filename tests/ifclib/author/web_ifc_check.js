// Opens IFC files with the web-ifc package (an IFC reader independent of ours) and checks how
// many entities of some types each holds, and how many product meshes it makes:
//
//   node web_ifc_check.js model.ifc [other.ifc...] IFCPROJECT=1 IFCBUILDINGSTOREY=2 meshes=?
//
// Prints one "NAME count" line per check and file; a count of ? is printed and not checked.
// With several files every count must also be the same in all of them. Exits 0 when all checks
// hold, 1 on a mismatch or an unknown type name, 2 when a file cannot be read or opened. The
// package is found through NODE_PATH (tests/tools/node/node_modules).
'use strict';
const fs = require('fs');
const WebIFC = require('web-ifc');

function count(api, model, name) {
  if (name === 'meshes') {
    let meshes = 0;
    api.StreamAllMeshes(model, () => { meshes += 1; });
    return meshes;
  }
  const type = WebIFC[name];
  if (typeof type !== 'number') return undefined;
  const ids = api.GetLineIDsWithType(model, type);
  // Every line of the type must also read back whole.
  for (let i = 0; i < ids.size(); i += 1) api.GetLine(model, ids.get(i));
  return ids.size();
}

async function main() {
  const args = process.argv.slice(2);
  const files = args.filter((a) => !a.includes('='));
  const checks = args.filter((a) => a.includes('=')).map((a) => a.split('='));
  if (files.length === 0) {
    console.error('usage: node web_ifc_check.js FILE... [TYPE=COUNT|meshes=COUNT|NAME=?]...');
    return 2;
  }
  const api = new WebIFC.IfcAPI();
  await api.Init();
  let failed = false;
  const first = new Map();
  for (const file of files) {
    const model = api.OpenModel(new Uint8Array(fs.readFileSync(file)));
    if (model < 0 || !api.IsModelOpen(model)) {
      console.error(`cannot open ${file}`);
      return 2;
    }
    console.log(`${file}: schema ${api.GetModelSchema(model)}`);
    for (const [name, expected] of checks) {
      const n = count(api, model, name);
      console.log(`${name} ${n === undefined ? 'unknown' : n}`);
      if (n === undefined || (expected !== '?' && n !== Number(expected))) failed = true;
      if (!first.has(name)) first.set(name, n);
      else if (first.get(name) !== n) {
        console.log(`${name} differs from the first file`);
        failed = true;
      }
    }
    api.CloseModel(model);
  }
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (error) => {
  console.error(String(error && error.stack ? error.stack : error));
  process.exit(2);
});
