// The representations a product shows: the body of a 3D model context, or what stands in for it.
#include "ifclib/geom/iterator/internal/representation_selection.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "ifclib/geom/iterator/internal/ifc_access.h"

namespace ifclib::geom::detail {

namespace {


std::string contextTypeOf(const Entity& context) {
  if (!context)
    return {};
  std::string type = textAttribute(context, "ContextType");
  if (type.empty() && context.isA("IfcGeometricRepresentationSubContext")) {
    const Entity parent = entityAttribute(context, "ParentContext");
    if (parent)
      type = textAttribute(parent, "ContextType");
  }
  return type;
}

// A sub-context derives its dimension from its parent. A context that states none at all (a
// broken file) is not held against its representations: only a known 2D one is refused.
[[nodiscard]] bool isThreeDimensional(const Entity& context) {
  std::optional<std::int64_t> dimension = integerAttribute(context, "CoordinateSpaceDimension");
  if (!dimension && context.isA("IfcGeometricRepresentationSubContext")) {
    const Entity parent = entityAttribute(context, "ParentContext");
    if (parent)
      dimension = integerAttribute(parent, "CoordinateSpaceDimension");
  }
  return !dimension || *dimension == 3;
}

// Older exporters put their bodies in 'Design' contexts; the view types are 3D model views too.
bool isModelContextType(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"", "Model", "Design", "Model View", "Detail View"};
  for (std::string_view t : kTypes)
    if (equalsIgnoreCase(t, type))
      return true;
  return false;
}

bool isCurveOnlyType(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"Curve",       "Curve2D",   "Curve3D",     "Point",
                                                "PointCloud",  "Annotation2D", "GeometricCurveSet",
                                                "BoundingBox", "FillArea",  "Text",        "Surface2D"};
  for (std::string_view t : kTypes)
    if (equalsIgnoreCase(t, type))
      return true;
  return false;
}

} // namespace

std::vector<SelectedRepresentation> selectRepresentations(const Entity& product) {
  const Entity shape = entityAttribute(product, "Representation");
  if (!shape)
    return {};
  std::vector<SelectedRepresentation> body, facetation, unidentified;
  for (const Entity& rep : entityListAttribute(shape, "Representations")) {
    if (!rep.isA("IfcShapeRepresentation"))
      continue;
    const Entity context = entityAttribute(rep, "ContextOfItems");
    if (!context || !isThreeDimensional(context))
      continue;
    const std::string contextType = contextTypeOf(context);
    if (!isModelContextType(contextType))
      continue;
    const std::string identifier = textAttribute(rep, "RepresentationIdentifier");
    const std::string type = textAttribute(rep, "RepresentationType");
    if (equalsIgnoreCase(identifier, "Body"))
      body.push_back({rep, identifier});
    else if (equalsIgnoreCase(identifier, "Facetation"))
      facetation.push_back({rep, identifier});
    else if (identifier.empty() && !isCurveOnlyType(type))
      unidentified.push_back({rep, contextType});
  }
  if (!body.empty())
    return body;
  if (!facetation.empty())
    return facetation;
  return unidentified;
}

std::string misplacedShapeReason(const Entity& product) {
  const Entity shape = entityAttribute(product, "Representation");
  if (!shape)
    return {};
  if (!shape.isA("IfcProductRepresentation"))
    return "shape of type " + std::string(shape.typeName());
  for (const Entity& rep : entityListAttribute(shape, "Representations"))
    if (rep && !rep.isA("IfcRepresentation"))
      return "representation of type " + std::string(rep.typeName());
  return {};
}

} // namespace ifclib::geom::detail
