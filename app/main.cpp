// Program entry of Stelvane2.
#include <iostream>

namespace {

void printUsage(std::ostream& out, const char* name) {
  if (!name || !*name) name = "Stelvane2";
  out << "Usage:\n"
      << "  " << name << " --export-rebar <source.ifc> <output.dxf> [--ids 101,102,...]\n"
      << "  " << name << " --make-ifc <in.dxf> <out.ifc> [--autoopen]\n"
      << "\n"
      << "CPU-only paths; skip the viewer unless --autoopen is set.\n"
      << "  --export-rebar  Orvelt reinforcement DXF. Omit --ids to export all bars.\n"
      << "  --make-ifc      CAD DXF \xE2\x86\x92 new IFC4 (inbound dialect / MAKEIFC).\n"
      << "  --autoopen      Open the generated IFC in the viewer after a successful conversion.\n";
}

} // namespace

int main(int argc, char** argv) {
  printUsage(std::cerr, argc > 0 ? argv[0] : nullptr);
  std::cerr << "The viewer and the headless modes are not in this build yet.\n";
  return 1;
}
