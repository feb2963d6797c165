#pragma once
// The STEP physical file writer (ISO 10303-21) for whole files:
//
//   ISO-10303-21;
//   HEADER;
//   FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');
//   FILE_NAME('','2026-12-15T20:23:13',(''),(''),'Stelvane2 1.0','Stelvane2 1.0','');
//   FILE_SCHEMA(('IFC4'));
//   ENDSEC;
//   DATA;
//   #1=IFCPERSON($,$,'Doe',$,$,$,$,$);
//   ENDSEC;
//   END-ISO-10303-21;
//
// One line per instance in ascending express id, lines ending in LF. Entity names are written
// upper-case; attributes the declaration redeclares as DERIVE as '*'; every other value as
// ifclib/step/value_writer.h writes it (the one value writer, which ifclib::Value::toStep uses
// too): unset ones as '$', reals shortest with a point, strings with '' \\ \X2\ \X4\ escapes,
// enumerations, booleans and logicals as .NAME., binaries as "0F", references as #id, typed
// values as IFCLABEL('x'), aggregates as (a,b) nested to any depth. Header strings are encoded
// the same way; an empty list in the header is written as ('') (a list of one empty string),
// since those lists must not be empty.
//
// The writers only read what they write, so a read File may be written while other threads read
// it. They only write: the caller checks the stream's state afterwards. They throw Error for
// a real that is not finite (only a read File can hold one), leaving a partial file behind.

#include <ostream>
#include <string>

#include "ifclib/edit/document.h"

namespace ifclib {
class File;
}

namespace ifclib::edit {

void writeStep(const Document& document, std::ostream& out);
[[nodiscard]] std::string stepText(const Document& document);

// A read file as it was read: its header as read (FILE_SCHEMA included) and every instance with
// its id, type and values; untyped records (entity names the schema lacks) with the values as
// read. References to ids that named no instance were read as unset and are written as '$'.
void writeStep(const File& file, std::ostream& out);
[[nodiscard]] std::string stepText(const File& file);

} // namespace ifclib::edit
