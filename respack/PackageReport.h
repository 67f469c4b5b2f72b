#pragma once
// Readable listing and consistency check of a built package.

#include <ostream>

#include "respack/Package.h"

namespace respack {

// Every resource: texts and items in UTF-8 (escaped), bitmap sizes, the
// kernel data block and its identity words.
void DumpPackage(const Package& package, std::ostream& out);

// Applies the library's rules to a package and lists the ids it lacks.
// Returns the number of errors; missing ids are warnings.
int CheckPackage(const Package& package, std::ostream& out);

}  // namespace respack
