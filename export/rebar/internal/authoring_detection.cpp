/*
 * Collects the authoring texts of an IFC file from its first IfcApplication and its header, then
 * leaves the decision to classifyAuthoringTexts. Whatever cannot be read stays empty and so does
 * not influence the classification.
 */
#include "export/rebar/internal/authoring_detection.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "ifclib/model/attributes.h"
#include "ifclib/model/file.h"

namespace exports {

std::string applicationDeveloperName(const ifclib::Entity& application) {
  return ifclib::textAttribute(ifclib::entityAttribute(application, "ApplicationDeveloper"), "Name");
}

AuthoringTexts readAuthoringTexts(const std::string& path) {
  AuthoringTexts texts;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || error) return texts;
  const std::unique_ptr<ifclib::File> file = ifclib::File::open(path);
  if (!file->good()) return texts;

  const std::vector<ifclib::Entity> applications = file->findInstancesOfType("IfcApplication");
  // `front()` needs at least one instance; without one, both application texts stay empty and the
  // header alone decides. Further instances are not consulted.
  if (!applications.empty()) {
    texts.applicationFullName = ifclib::textAttribute(applications.front(), "ApplicationFullName");
    texts.applicationDeveloperName = applicationDeveloperName(applications.front());
  }
  const ifclib::step::Header& header = file->header();
  texts.originatingSystem = header.fileName.originatingSystem;
  texts.preprocessorVersion = header.fileName.preprocessorVersion;
  // The entries keep their file order, which matters because the first one naming a known tool
  // wins.
  texts.descriptions = header.fileDescription.description;
  return texts;
}

AuthoringApplication detectAuthoringApplication(const std::string& path) {
  return classifyAuthoringTexts(readAuthoringTexts(path));
}

} // namespace exports
