// IFC profile definitions to kernel profiles.
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>

#include "ifclib/geom/iterator/internal/ifc_access.h"
#include "ifclib/geom/iterator/internal/interpreter.h"
#include "ifclib/geom/iterator/internal/nesting_path.h"

namespace ifclib::geom::detail {

using kernel::Profile;

// Converts IFC profile definitions into kernel profiles and, through profileShape, into faces. The
// result is a list because a composite is flattened into the profiles of its children, while a
// derived profile transforms whatever its parent yields; both recurse. The remaining supported
// kinds yield one profile each, with their dimensions passed through len. Unsupported types throw
// UnsupportedItem.
std::vector<Profile> Interpreter::profiles(const Entity& p) const {
  if (!p)
    throw Error("missing profile");
  // A named object, so it lives until this call returns and spans the recursive calls for children
  // and parents.
  const OnNestingPath onPath(p);
  if (p.isA("IfcCompositeProfileDef")) {
    std::vector<Profile> out;
    // Nested composites end up in one flat list in file order; a composite without children gives
    // an empty list.
    for (const Entity& child : entityListAttribute(p, "Profiles")) {
      std::vector<Profile> part = profiles(child);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  if (p.isA("IfcDerivedProfileDef")) {
    // A mirrored profile's operator is derived, not written: the mirror about the profile's Y axis.
    const kernel::Matrix4 op = p.isA("IfcMirroredProfileDef") ? kernel::Matrix4::scale(-1.0, 1.0, 1.0)
                                                              : transformationOperator(entityAttribute(p, "Operator"));
    std::vector<Profile> out = profiles(requireEntity(p, "ParentProfile"));
    // The operator is multiplied from the left, so it acts after the child's own position: a child
    // shifted to x = 2 and then mirrored ends at x = -2.
    for (Profile& child : out)
      child.position = op * child.position;
    return out;
  }

  Profile out;
  auto L = [&](std::string_view name) { return len(requireReal(p, name)); };
  // An unset optional dimension becomes 0, so the kernel cannot tell it from a written 0.
  auto optL = [&](std::string_view name) { return len(realAttribute(p, name).value_or(0.0)); };

  // This kind and the centre line below return before Position is read, so they keep the default
  // position.
  if (p.isA("IfcArbitraryClosedProfileDef")) {
    kernel::ArbitraryProfile a;
    a.outer = curve(requireEntity(p, "OuterCurve"));
    for (const Entity& inner : entityListAttribute(p, "InnerCurves"))
      a.inner.push_back(curve(inner));
    out.shape = std::move(a);
    return {out};
  }
  if (p.isA("IfcCenterLineProfileDef")) {
    const kernel::MeshOptions& mesh = meshOptions();
    out.shape = kernel::centreLineBand(curve(requireEntity(p, "Curve")), L("Thickness"), mesh.linearDeflection,
                                       mesh.angularDeflection);
    return {out};
  }
  if (!p.isA("IfcParameterizedProfileDef"))
    throw UnsupportedItem("profile of type " + std::string(p.typeName()));

  // Read once for the parameterized kinds below; an unset Position gives the identity.
  out.position = axisPlacement(entityAttribute(p, "Position"));
  // isA also matches subtypes, so the order of the tests matters. Rounded and hollow rectangles
  // must come before the plain rectangle, which would otherwise take them and lose the radius or
  // wall; the hollow circle precedes the circle for the same reason.
  if (p.isA("IfcRoundedRectangleProfileDef")) {
    out.shape = kernel::RoundedRectangleProfile{L("XDim"), L("YDim"), optL("RoundingRadius")};
  } else if (p.isA("IfcRectangleHollowProfileDef")) {
    out.shape = kernel::RectangleHollowProfile{L("XDim"), L("YDim"), L("WallThickness"), optL("InnerFilletRadius"),
                                               optL("OuterFilletRadius")};
  } else if (p.isA("IfcRectangleProfileDef")) {
    out.shape = kernel::RectangleProfile{L("XDim"), L("YDim")};
  } else if (p.isA("IfcCircleHollowProfileDef")) {
    out.shape = kernel::CircleHollowProfile{L("Radius"), L("WallThickness")};
  } else if (p.isA("IfcCircleProfileDef")) {
    out.shape = kernel::CircleProfile{L("Radius")};
  } else if (p.isA("IfcEllipseProfileDef")) {
    out.shape = kernel::EllipseProfile{L("SemiAxis1"), L("SemiAxis2")};
  } else if (p.isA("IfcAsymmetricIShapeProfileDef")) {
    kernel::AsymmetricIShapeProfile a;
    // IFC4 names first, IFC2X3 (a subtype of the symmetric I there) second.
    a.bottomFlangeWidth =
        len(realAttribute(p, "BottomFlangeWidth").value_or(realAttribute(p, "OverallWidth").value_or(0.0)));
    a.overallDepth = L("OverallDepth");
    a.webThickness = L("WebThickness");
    // value_or evaluates its argument regardless, so both names are looked up under either schema.
    // realAttribute therefore has to return empty, not throw, for a name the schema lacks. The
    // first name wins when both are set, and 0 results when neither is.
    a.bottomFlangeThickness =
        len(realAttribute(p, "BottomFlangeThickness").value_or(realAttribute(p, "FlangeThickness").value_or(0.0)));
    a.topFlangeWidth = L("TopFlangeWidth");
    a.topFlangeThickness = optL("TopFlangeThickness");
    a.bottomFlangeFilletRadius =
        len(realAttribute(p, "BottomFlangeFilletRadius").value_or(realAttribute(p, "FilletRadius").value_or(0.0)));
    a.topFlangeFilletRadius = optL("TopFlangeFilletRadius");
    a.bottomFlangeEdgeRadius = optL("BottomFlangeEdgeRadius");
    a.topFlangeEdgeRadius = optL("TopFlangeEdgeRadius");
    out.shape = a;
  } else if (p.isA("IfcIShapeProfileDef")) {
    out.shape = kernel::IShapeProfile{L("OverallWidth"), L("OverallDepth"), L("WebThickness"), L("FlangeThickness"),
                                      optL("FilletRadius"), optL("FlangeEdgeRadius")};
  } else if (p.isA("IfcLShapeProfileDef")) {
    // Width is optional in IFC; when unset, the kernel receives 0 here, not a copy of Depth.
    out.shape = kernel::LShapeProfile{L("Depth"), optL("Width"), L("Thickness"), optL("FilletRadius"),
                                      optL("EdgeRadius")};
  } else if (p.isA("IfcTShapeProfileDef")) {
    out.shape = kernel::TShapeProfile{L("Depth"),           L("FlangeWidth"),       L("WebThickness"),
                                      L("FlangeThickness"), optL("FilletRadius"),   optL("FlangeEdgeRadius"),
                                      optL("WebEdgeRadius")};
  } else if (p.isA("IfcUShapeProfileDef")) {
    out.shape = kernel::UShapeProfile{L("Depth"),         L("FlangeWidth"),  L("WebThickness"), L("FlangeThickness"),
                                      optL("FilletRadius"), optL("EdgeRadius")};
  } else if (p.isA("IfcCShapeProfileDef")) {
    out.shape = kernel::CShapeProfile{L("Depth"), L("Width"), L("WallThickness"), L("Girth"),
                                      optL("InternalFilletRadius")};
  } else if (p.isA("IfcZShapeProfileDef")) {
    out.shape = kernel::ZShapeProfile{L("Depth"),         L("FlangeWidth"),  L("WebThickness"), L("FlangeThickness"),
                                      optL("FilletRadius"), optL("EdgeRadius")};
  } else if (p.isA("IfcTrapeziumProfileDef")) {
    out.shape = kernel::TrapeziumProfile{L("BottomXDim"), L("TopXDim"), L("YDim"), L("TopXOffset")};
  } else {
    // Reached by parameterized types that have no branch above.
    throw UnsupportedItem("profile of type " + std::string(p.typeName()));
  }
  return {out};
}

// Callers must accept either a single face or a compound, because the result depends on how many
// profiles the definition yields.
TopoDS_Shape Interpreter::profileShape(const Entity& profileDef) const {
  const std::vector<Profile> ps = profiles(profileDef);
  // An empty list does not take this path and comes back as an empty compound.
  if (ps.size() == 1)
    return kernel::makeProfileFace(ps.front());
  BRep_Builder builder;
  TopoDS_Compound compound;
  // A default-constructed TopoDS_Compound is null, so it must be made before anything can be added
  // to it.
  builder.MakeCompound(compound);
  // The faces are only grouped, not fused, so overlapping or touching profiles stay separate
  // faces.
  for (const Profile& p : ps)
    builder.Add(compound, kernel::makeProfileFace(p));
  return compound;
}

} // namespace ifclib::geom::detail
