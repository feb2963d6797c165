#pragma once
// Copying from a read file into a Document, e.g. for an extract of a file under the same ids.

#include "ifclib/edit/document.h"
#include "ifclib/edit/owned_value.h"

namespace ifclib {
class Entity;
class Value;
} // namespace ifclib

namespace ifclib::edit {

// An owned copy of a read value, nested values included. A reference becomes a reference to
// the same express id; a reference that named no instance (read as null) stays null, and so
// does a null member of an aggregate.
[[nodiscard]] Value copyValue(const ifclib::Value& value);

// Adds to `document` an instance of the source's declaration under the source's express id
// with every attribute copied (derived ones stay '*', null ones stay unset), and returns it.
// Throws Error, adding nothing, for an untyped record, a declaration of another schema than the
// document's, an id already in use, or a value that does not fit its attribute (Instance::set).
Instance& copyEntity(Document& document, const ifclib::Entity& source);

} // namespace ifclib::edit
