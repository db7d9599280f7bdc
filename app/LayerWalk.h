#pragma once

#include "app/Options.h"

namespace varnock {

// Reads the input and writes its layers one at a time, in record order: each
// layer is decoded, printed and written, and its memory released, while the
// layers after it are still in the file. Up to `options.jobs` threads encode
// layers while the reader decodes the next; the lines, messages and files
// are the same for any number of them. Under -list no layer is written,
// under -only only the selected ones; the others are read past. With -json
// the manifest is written once the last layer is committed. Prints "Error
// loading" and returns 1 when the input cannot be opened or is not a PSD
// file, and "Error saving manifest" and returns 1 when the manifest cannot
// be written; otherwise returns 0 (a libpng error ends the process with
// status 1 instead, and no manifest is written). A layer whose pixels do not
// fit in memory is FAILED; memory that runs out anywhere else throws
// std::bad_alloc.
int WalkLayers(const Options& options);

}  // namespace varnock
