#pragma once

#include <cstdint>
#include <memory>

#include "app/ExportPipeline.h"
#include "app/Options.h"
#include "psd/PsdDocument.h"
#include "render/document/DocumentRenderer.h"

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

// The walk's steps, for the library's render pass, which reads the layers
// as the walk does without writing them.

// The records' reading as `options` asks: -full, and what the renderer
// reads of them (masks, patterns) where it renders.
void PrepareReading(PsdDocument& document, const Options& options);

// What the renderer's options ask of it: the composite over the whole
// canvas, each layer alone, each group alone.
render::RenderRequest RenderRequestOf(const Options& options);

// The document's layer comp that -comp names: by its name, else (digits
// only) by its 0-based index in the document's list; null where none is.
const PsdLayerComp* FindComp(const PsdDocument& document, const char* nameOrIndex);

// Reads layer `index`'s channel data (or passes over them, for a layer whose
// file is refused whatever its pixels) and makes its job: the pixels its
// file holds, or the renderer's image of it. `reachable` says whether the
// decode still reaches the layer, and is updated for the next. The layers
// go through it in record order, each once, as the renderer takes them.
std::unique_ptr<LayerJob> ReadLayer(PsdDocument& document, BigEndianReader& in, int32_t index, bool& reachable,
                                    bool visible, const Options& options, render::DocumentRenderer* renderer,
                                    PsdLayer& merged);

}  // namespace varnock
