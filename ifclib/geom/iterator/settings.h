#pragma once
// The geometry iterator's settings, set by name with a typed value.
//
// Names and defaults (see GeometryIterator for what they change):
//   use-world-coords           bool   false
//   weld-vertices              bool   true
//   apply-default-materials    bool   true   (no effect on the triangulation)
//   mesher-linear-deflection   double 0.001  (metres, absolute)
//   mesher-angular-deflection  double 0.5    (radians)
//   no-parallel-mapping        bool   false  true: initialize() converts the mapped sources that the
//                                            tasks use on the calling thread before any worker
//                                            starts; false: the first task to need one converts it
//   permissive-shape-reuse     bool   false  true: a product whose only body is one mapped item moved
//                                            rigidly (rotation and translation) shares the mapped
//                                            source's mesh and geometry id; the move is folded into
//                                            its placement, so its world geometry is unchanged. Cut
//                                            products and mirrored or scaled copies are never folded
//   cache-shapes               bool   false  true: the shapes of cut hosts, openings and mapped
//                                            sources are built once per representation and copied
//                                            for each use (faster booleans, more memory)
//
// Mapped sources shown unchanged are always converted once and share the source's geometry id.
//
// A plain value type: copy it freely; one object must not be changed while another thread reads it.

#include <array>
#include <string_view>
#include <variant>

namespace ifclib::geom {

using SettingValue = std::variant<bool, double>;

class Settings {
public:
  Settings();

  // Throws ifclib::Error when `name` is not one of the names above or `value` holds the other
  // type than the setting's (e.g. a double for "weld-vertices"). Integers do not convert: pass
  // true/false or a double literal.
  void set(std::string_view name, SettingValue value);
  void set(std::string_view name, const char* value) = delete;

  // The current value; throws ifclib::Error for an unknown name or when asked for the wrong type.
  [[nodiscard]] SettingValue get(std::string_view name) const;
  [[nodiscard]] bool getBool(std::string_view name) const;
  [[nodiscard]] double getDouble(std::string_view name) const;

  [[nodiscard]] bool useWorldCoords() const { return std::get<bool>(values_[0]); }
  [[nodiscard]] bool weldVertices() const { return std::get<bool>(values_[1]); }
  [[nodiscard]] bool applyDefaultMaterials() const { return std::get<bool>(values_[2]); }
  [[nodiscard]] double linearDeflection() const { return std::get<double>(values_[3]); }
  [[nodiscard]] double angularDeflection() const { return std::get<double>(values_[4]); }
  [[nodiscard]] bool noParallelMapping() const { return std::get<bool>(values_[5]); }
  [[nodiscard]] bool permissiveShapeReuse() const { return std::get<bool>(values_[6]); }
  [[nodiscard]] bool cacheShapes() const { return std::get<bool>(values_[7]); }

  static constexpr std::size_t kCount = 8;

private:
  std::array<SettingValue, kCount> values_;
};

} // namespace ifclib::geom
