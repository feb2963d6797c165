/*
 * Reads the texts of an IFC file that can name its authoring tool and has them classified.
 * detectAuthoringApplication passes the result of readAuthoringTexts straight to
 * classifyAuthoringTexts, so a file that is missing or does not open ends as empty texts and thus
 * as Unknown.
 */
#include "export/rebar/authoring_detection.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "ifc/reading/ifc_file_access.h"
#include "ifclib/model/file.h"
#include "ifclib/model/value.h"

namespace exports {

std::string applicationDeveloperName(const ifclib::Entity& application) {
  try {
    const ifclib::Value developer = application.get("ApplicationDeveloper");
    if (!developer.isEntity()) return {};
    return ifc::attributeAsString(developer.asEntity(), "Name");
  } catch (const std::exception&) {
    return {};
  }
}

AuthoringTexts readAuthoringTexts(const std::string& path) {
  AuthoringTexts texts;
  std::error_code error;
  // The error_code overload reports a bad path through `error` instead of throwing, so such a path
  // ends here with all texts empty.
  if (!std::filesystem::is_regular_file(path, error) || error) return texts;
  const std::unique_ptr<ifclib::File> file = ifclib::File::open(path);
  if (!file->good()) return texts;

  std::vector<ifclib::Entity> applications;
  try {
    applications = file->instancesOfType("IfcApplication");
  } catch (const std::exception&) {
    // A failed type query costs only the two IfcApplication texts; the header texts below are
    // still read.
    applications.clear();
  }
  if (!applications.empty()) {
    texts.applicationFullName = ifc::attributeAsString(applications.front(), "ApplicationFullName");
    texts.applicationDeveloperName = applicationDeveloperName(applications.front());
  }
  const ifclib::step::Header& header = file->header();
  texts.originatingSystem = header.fileName.originatingSystem;
  texts.preprocessorVersion = header.fileName.preprocessorVersion;
  texts.descriptions = header.fileDescription.description;
  return texts;
}

AuthoringApplication detectAuthoringApplication(const std::string& path) {
  return classifyAuthoringTexts(readAuthoringTexts(path));
}

} // namespace exports
