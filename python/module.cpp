// The extension under the varnock package: the library's document and
// export, with numpy arrays for images. Everything that reads or writes
// pixels runs with the GIL released, so Python threads work side by side.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Varnock.h"
#include "writers/PngWriter.h"
#include "writers/WebpWriter.h"

namespace py = pybind11;

namespace {

using varnock::Error;
using varnock::Image;

// The exception types, made at import.
struct ErrorTypes {
    // Each pointer keeps the reference NewErrorType returns and nothing here releases it, so the
    // types outlive a deletion of the module's attributes. They are null until AddErrorTypes has
    // run.
    PyObject* base = nullptr;
    PyObject* options = nullptr;
    PyObject* open = nullptr;
    PyObject* layer = nullptr;
    PyObject* output = nullptr;

    // The result is borrowed: a caller that keeps it must take a reference of its own. A kind
    // without a case falls through to the base type, so a new Error::Kind still raises something
    // `except varnock.Error` catches.
    PyObject* For(Error::Kind kind) const {
        switch (kind) {
            case Error::Kind::kOptions: return options;
            case Error::Kind::kOpen: return open;
            case Error::Kind::kLayer: return layer;
            case Error::Kind::kOutput: return output;
        }
        return base;
    }
};
ErrorTypes errorTypes;

// `bases` may be null (the type then derives from Exception), one class, or a tuple of classes.
// `dict`, where given, becomes the class's namespace, which is how a type gets methods of its own.
PyObject* NewErrorType(py::module_& module, const char* name, PyObject* bases, const char* doc,
                       PyObject* dict = nullptr) {
    // Python wants a dotted "module.Name" here. The package's name is used rather than _varnock's,
    // so tracebacks show varnock.OpenError.
    const std::string qualified = std::string("varnock.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, dict);
    // On null the Python error is already set; error_already_set picks it up and carries it out,
    // so that the import fails with the real cause.
    if (type == nullptr) throw py::error_already_set();
    // Setting the attribute takes a reference of its own; the one from the creation passes to the
    // caller.
    module.attr(name) = py::handle(type);
    return type;
}

// The exception of `error`, with what it tells beside its message.
void SetError(const Error& error) {
    // Calls the type with the message as its only argument, so args is (message,) whatever the
    // kind. This and the attribute settings below run Python code and need the GIL.
    py::object raised = py::reinterpret_borrow<py::object>(errorTypes.For(error.kind()))(error.what());
    if (error.kind() == Error::Kind::kOpen) {
        raised.attr("reason") = error.reason().empty() ? py::none() : py::cast(error.reason());
        // With a single argument OSError's constructor leaves errno, strerror and filename at
        // None, so they are set by hand. A system error of 0 means the file system did not refuse
        // the file, and they stay None.
        if (error.systemError() != 0) {
            raised.attr("errno") = error.systemError();
            raised.attr("strerror") = error.reason();
            const std::string message = error.what();
            const std::string prefix = "Error loading ";
            // rfind from position 0 is a test for "starts with". The prefix is 14 characters long,
            // so "Error loading a.psd" gives the filename "a.psd"; a message worded otherwise
            // leaves filename at None. A change of the library's wording must be followed here.
            if (message.rfind(prefix, 0) == 0) raised.attr("filename") = message.substr(prefix.size());
        }
    }
    if (error.kind() == Error::Kind::kLayer) {
        // A negative index stands for no particular layer and becomes None, which Python cannot
        // mistake for an index counted from the end.
        raised.attr("index") = error.layer() >= 0 ? py::cast(error.layer()) : py::none();
    }
    // Python takes its own reference to the instance, so `raised` may go at the end of the scope.
    // Passing the instance rather than the message is what keeps the attributes set above.
    PyErr_SetObject(errorTypes.For(error.kind()), raised.ptr());
}

void AddErrorTypes(py::module_& module) {
    // The base comes first because the other types name it among their bases.
    errorTypes.base = NewErrorType(module, "Error", nullptr,
                                   "A failure of varnock, with the message its command line prints for it.");
    // With ValueError as the second base, code that catches ValueError for bad arguments catches
    // this too, while `except varnock.Error` still covers it.
    const py::tuple optionBases = py::make_tuple(py::handle(errorTypes.base), py::handle(PyExc_ValueError));
    errorTypes.options = NewErrorType(module, "OptionError", optionBases.ptr(),
                                      "An option the command line refuses, such as jobs=0.");
    // Also an OSError, as Python's own failures to open a file are. Its text
    // stays the command line's message where OSError's would be
    // "[Errno N] ...: 'name'" once a filename is set.
    const py::tuple openBases = py::make_tuple(py::handle(errorTypes.base), py::handle(PyExc_OSError));
    py::dict openDict;
    // A method in the class's own namespace is found before OSError's. BaseException's gives the
    // single argument back as text, which is the message SetError passed.
    openDict["__str__"] = py::module_::import("builtins").attr("BaseException").attr("__str__");
    errorTypes.open = NewErrorType(module, "OpenError", openBases.ptr(),
                                   "The input cannot be read or is not a PSD or PSB file. Where the file system "
                                   "refused it, errno, strerror and filename are set as OSError's; reason tells "
                                   "why in words (\"empty file\", \"not a PSD file (signature 'GIF8')\"), or is "
                                   "None.",
                                   openDict.ptr());
    errorTypes.layer = NewErrorType(module, "LayerError", errorTypes.base,
                                    "A layer's pixels lie past the end of the file, or exceed the buffer limit. "
                                    "index is the layer's.");
    errorTypes.output = NewErrorType(module, "OutputError", errorTypes.base, "A file could not be written.");
    // pybind11 calls this when a C++ exception leaves a bound function. Only Error is caught:
    // another exception escapes the lambda and goes on to the next translator, which is how
    // std::bad_alloc becomes MemoryError and py::value_error ValueError. By then unwinding has
    // destroyed any gil_scoped_release, so SetError runs with the GIL held.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const Error& error) {
            SetError(error);
        }
    });
}

// An image as a numpy array of shape (height, width, 4), which owns its
// pixels: no copy is made.
py::array ToArray(Image image) {
    const auto height = static_cast<py::ssize_t>(image.height);
    const auto width = static_cast<py::ssize_t>(image.width);
    if (height <= 0 || width <= 0 || !image.pixels) {
        // numpy takes no negative side, so one counts as 0: height -3 and width 5 give the shape
        // (0, 5, 4).
        return py::array_t<uint8_t>({std::max<py::ssize_t>(height, 0), std::max<py::ssize_t>(width, 0),
                                     py::ssize_t{4}});
    }
    // The buffer moves to the heap because it must outlive this call. The capsule deletes it once
    // the last array or view that refers to it is gone.
    auto* held = new varnock::PixelBuffer(std::move(image.pixels));
    py::capsule owner(held, [](void* buffer) { delete static_cast<varnock::PixelBuffer*>(buffer); });
    auto* bytes = reinterpret_cast<uint8_t*>(held->data());
    // Strides are in bytes and rows have no padding: at width 10 they are (40, 4, 1), so channel 1
    // of the pixel at row 2, column 3 is byte 2 * 40 + 3 * 4 + 1 = 93. Passing `owner` as the base
    // makes numpy refer to the memory; without a base pybind11 would copy it and the capsule would
    // free the original.
    return py::array_t<uint8_t>({height, width, py::ssize_t{4}}, {width * 4, py::ssize_t{4}, py::ssize_t{1}}, bytes,
                                owner);
}

// Samples at a document's depth as a numpy array of shape (height, width,
// 4), uint16 or float32, which owns them: no copy is made.
py::array SamplesToArray(varnock::Samples samples) {
    const auto height = static_cast<py::ssize_t>(std::max<int64_t>(samples.height, 0));
    const auto width = static_cast<py::ssize_t>(std::max<int64_t>(samples.width, 0));
    // Both dtypes are in the machine's own byte order, so the samples' bytes must be too. A depth
    // other than 32 is typed as uint16.
    const py::dtype type = samples.depth == 32 ? py::dtype::of<float>() : py::dtype::of<uint16_t>();
    const auto size = static_cast<py::ssize_t>(samples.depth / 8);
    auto* held = new std::vector<uint8_t>(std::move(samples.bytes));
    py::capsule owner(held, [](void* bytes) { delete static_cast<std::vector<uint8_t>*>(bytes); });
    // As in ToArray, with the sample's size as the unit: at width 10 and depth 16 the strides are
    // (80, 8, 2), at depth 32 (160, 16, 4).
    return py::array(type, {height, width, py::ssize_t{4}}, {width * 4 * size, 4 * size, size}, held->data(),
                     owner);
}

// The bytes of a buffer object, held (and so kept from resizing) while a
// document or a run reads them.
struct HeldBytes {
    // Empty when the input is a file. Its destructor gives the buffer back to Python, so a
    // HeldBytes that took data must be destroyed with the GIL held.
    std::optional<py::buffer_info> info;

    // The source returned points into the buffer `info` holds and owns none of it: this object
    // must outlive whatever reads the source. Call it with the GIL held. Without data only the
    // path is set.
    varnock::Source Source(const std::string& path, const std::optional<py::buffer>& data) {
        varnock::Source source;
        source.path = path;
        if (data) {
            info.emplace(data->request());
            // Only a plain run of bytes can be passed on as pointer and size. A memoryview of
            // every second byte has a stride of 2 and is refused, as is a two-dimensional array.
            // The number of dimensions is tested first because a buffer of none has no strides[0]
            // to read.
            if (info->ndim != 1 || info->itemsize != 1 || info->strides[0] != 1) {
                throw py::type_error("data must be a contiguous buffer of bytes");
            }
            source.bytes = static_cast<const uint8_t*>(info->ptr);
            source.size = static_cast<size_t>(info->size);
        }
        return source;
    }
};

// Collects the images of a run.
class CollectedImages : public varnock::ImageSink {
public:
    struct Entry {
        varnock::ImageRole role;
        int32_t index;
        Image image;
    };
    // Called from within a run, while ExportWith has the GIL released, so it must not touch Python
    // objects. It only moves the image into the list, and ExportWith makes the arrays later.
    bool Take(varnock::ImageRole role, int32_t index, Image image) override {
        entries.push_back({role, index, std::move(image)});
        return true;
    }
    std::vector<Entry> entries;
};

const char* RoleName(varnock::ImageRole role) {
    switch (role) {
        case varnock::ImageRole::kLayer: return "layer";
        case varnock::ImageRole::kComposite: return "composite";
        case varnock::ImageRole::kMerged: return "merged";
    }
    return "layer";
}

// One run of the command line's export, by `run` with the hooks given.
// Returns the messages, the manifest (JSON) and, with `collect`, the images
// in place of their files: a list of (role, index, left, top, array).
template <typename Run>
py::tuple ExportWith(const Run& run, bool collect, bool describeRendering, bool echo, bool nameEmptyLayers = false) {
    CollectedImages images;
    varnock::ExportHooks hooks;
    hooks.images = collect ? &images : nullptr;
    hooks.describeRendering = describeRendering;
    // This is C's stdout, not sys.stdout: output redirected by replacing sys.stdout in Python does
    // not catch it.
    hooks.echo = echo ? stdout : nullptr;
    hooks.nameEmptyLayers = nameEmptyLayers;
    varnock::ExportResult result;
    {
        // The inner scope bounds the time without the GIL: `run` must leave Python objects alone,
        // and the lists and arrays below are built after the lock is retaken. An exception from
        // `run` retakes it as well.
        py::gil_scoped_release unlocked;
        result = run(hooks);
    }
    py::list arrays;
    for (CollectedImages::Entry& entry : images.entries) {
        // Read before the image is moved from: the order in which make_tuple's arguments are
        // evaluated is not fixed.
        const int64_t left = entry.image.left;
        const int64_t top = entry.image.top;
        arrays.append(py::make_tuple(RoleName(entry.role), entry.index, left, top, ToArray(std::move(entry.image))));
    }
    // Bytes rather than str, because pybind11 would decode a str as UTF-8 and raise on text that
    // is not.
    return py::make_tuple(py::bytes(result.messages), py::bytes(result.manifest), arrays);
}

// An export of the file at `path`, or of `data`.
py::tuple Export(const std::vector<std::string>& options, const std::string& path,
                 const std::optional<py::buffer>& data, const std::string& prefix, bool collect,
                 bool describeRendering, bool echo, bool nameEmptyLayers) {
    // Stays in scope until the run is over, since `source` points into its buffer. It is destroyed
    // after ExportWith has retaken the GIL, as giving the buffer back requires.
    HeldBytes held;
    const varnock::Source source = held.Source(path, data);
    return ExportWith([&](const varnock::ExportHooks& hooks) { return varnock::Export(options, source, prefix, hooks); },
                      collect, describeRendering, echo, nameEmptyLayers);
}

// Joins a library document to the Python buffer it may read from. Methods that decode, render or
// export follow one pattern: the library's work is done without the GIL into a C++ value, which is
// turned into Python objects once the lock is held again.
class PyDocument {
public:
    PyDocument(const std::string& path, const std::optional<py::buffer>& data) {
        // Asking for the buffer needs the GIL, so it comes before the release. Should the
        // Document's constructor throw, `unlocked` goes first and retakes the lock before held_
        // gives the buffer back.
        varnock::Source source = held_.Source(path, data);
        py::gil_scoped_release unlocked;
        document_ = std::make_unique<varnock::Document>(std::move(source));
    }

    varnock::Document& document() { return *document_; }

    py::array LayerPixels(int32_t index) {
        Image image;
        {
            py::gil_scoped_release unlocked;
            image = document_->LayerPixels(index);
        }
        return ToArray(std::move(image));
    }

    py::array LayerSamples(int32_t index) {
        varnock::Samples samples;
        {
            py::gil_scoped_release unlocked;
            samples = document_->LayerSamples(index);
        }
        return SamplesToArray(std::move(samples));
    }

    // Layer `index`'s pixels decoded into `out`, a caller's C-contiguous
    // uint8 array of (height, width, 4): the layer's own shape.
    void LayerPixelsInto(int32_t index, py::array_t<uint8_t, py::array::c_style> out, int64_t width,
                         int64_t height) {
        // Asks for a writable buffer, so a read-only array raises here, before any pixel is
        // decoded.
        py::buffer_info target = out.request(true);
        const auto wanted = std::vector<py::ssize_t>{static_cast<py::ssize_t>(std::max<int64_t>(height, 0)),
                                                     static_cast<py::ssize_t>(std::max<int64_t>(width, 0)), 4};
        // The comparison covers all three sides, so an array with the right number of bytes in
        // another shape is refused. Negative sides count as 0, as they do in ToArray.
        if (target.shape != wanted) throw py::value_error("out must have the layer's shape (height, width, 4)");
        // In pixels, not bytes: an array of (2, 3, 4) has a size of 24 and a count of 6.
        const auto count = static_cast<size_t>(target.size / 4);
        py::gil_scoped_release unlocked;
        // A uint8 array may start at any address, for instance as a view one byte into a larger
        // buffer. Only one that starts on a uint32_t boundary can be written as pixels directly.
        if (reinterpret_cast<uintptr_t>(target.ptr) % alignof(uint32_t) == 0) {
            document_->LayerPixelsInto(index, static_cast<uint32_t*>(target.ptr), count);
            return;
        }
        // Pixels need their alignment: an array that starts between them
        // gets a copy.
        const Image image = document_->LayerPixels(index);
        if (image.pixels) std::memcpy(target.ptr, image.pixels.data(), image.pixels.size() * 4);
    }

    // Layer `index`'s rendering as (left, top, array), or None where
    // -full -render -groups writes no file for it.
    py::object LayerRendering(int32_t index) {
        Image image;
        {
            py::gil_scoped_release unlocked;
            image = document_->LayerRendering(index);
        }
        return Rendered(std::move(image));
    }

    // Every layer's rendering, as LayerRendering gives each, in one pass.
    py::list LayerRenderings() {
        std::vector<Image> images;
        {
            py::gil_scoped_release unlocked;
            images = document_->LayerRenderings();
        }
        py::list renderings;
        // A layer without a rendering adds None rather than being skipped, so positions in the
        // list stay those of the library's vector.
        for (Image& image : images) renderings.append(Rendered(std::move(image)));
        return renderings;
    }

    // An export of the bytes the document read, not of its path anew.
    py::tuple Export(const std::vector<std::string>& options, const std::string& prefix, bool collect,
                     bool describeRendering, bool echo) {
        // Leaves nameEmptyLayers at its default of false; only the module's own export function
        // offers it.
        return ExportWith(
            [&](const varnock::ExportHooks& hooks) { return document_->Export(options, prefix, hooks); }, collect,
            describeRendering, echo);
    }

private:
    static py::object Rendered(Image image) {
        // No pixels means None here, unlike LayerPixels, whose result is an array in any case.
        if (!image.pixels) return py::none();
        const int64_t left = image.left;
        const int64_t top = image.top;
        return py::make_tuple(left, top, ToArray(std::move(image)));
    }

private:
    HeldBytes held_;  // destroyed after the document that reads them
    std::unique_ptr<varnock::Document> document_;
};

// An RGBA image, uint8 (height, width, 4), as the bytes of a WebP file:
// lossless with quality -1, else lossy at that quality with lossless alpha.
py::bytes EncodeWebp(const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& pixels, int quality) {
    // The array has already been made contiguous uint8: forcecast converts other types and
    // layouts, by a copy where needed, instead of refusing them. The number of dimensions is
    // tested first because shape(2) raises an error of its own on an array with fewer.
    if (pixels.ndim() != 3 || pixels.shape(2) != 4) throw py::value_error("pixels must be (height, width, 4)");
    // The lower bound is the lossless marker, -1, so that value passes beside 0 to 100.
    if (quality < varnock::kWebpLossless || quality > 100) throw py::value_error("quality must be 0-100");
    const int64_t height = pixels.shape(0), width = pixels.shape(1);
    // Must precede the casts to int below: sides within WebP's limit fit an int, so the casts lose
    // nothing.
    if (!varnock::WebpAcceptsSize(width, height)) throw py::value_error("WebP sides are 1 to 16383 pixels");
    std::vector<uint8_t> file;
    bool encoded = false;
    {
        py::gil_scoped_release unlocked;
        varnock::WebpSettings settings;
        settings.quality = quality;
        encoded =
            varnock::EncodeWebp(static_cast<int>(width), static_cast<int>(height), pixels.data(), settings, file);
    }
    // The encoder tells only success or failure, and a failure reaches Python as MemoryError. It
    // is thrown here, outside the block, with the GIL held again.
    if (!encoded) throw std::bad_alloc();
    // Copies the file into a Python object, so the vector may go.
    return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

}  // namespace

// Runs once, at import. The name must match the extension's file name, as Python derives the name
// of the init function from it.
PYBIND11_MODULE(_varnock, module) {
    module.doc() = "The C++ core of the varnock package; use the package, not this module.";
    module.attr("__version__") = VARNOCK_VERSION;
    // An error writing one PNG file fails that file; it must not end the
    // caller's process as it ends the command line's.
    varnock::KeepProcessOnPngErrors();
    // Before any bound function can run, since SetError calls the types this creates.
    AddErrorTypes(module);

    py::class_<PyDocument>(module, "Document", "A PSD or PSB file's records, read as -full reads them.")
        .def(py::init<const std::string&, const std::optional<py::buffer>&>(), py::arg("path"),
             py::arg("data") = py::none(),
             "Reads the header and the layer records of the file at `path`, or of `data` (then `path` only "
             "names it).")
        .def_property_readonly("version", [](PyDocument& d) { return d.document().version(); })
        .def_property_readonly("channels", [](PyDocument& d) { return d.document().channels(); })
        .def_property_readonly("width", [](PyDocument& d) { return d.document().width(); })
        .def_property_readonly("height", [](PyDocument& d) { return d.document().height(); })
        .def_property_readonly("depth", [](PyDocument& d) { return d.document().depth(); })
        .def_property_readonly("color_mode", [](PyDocument& d) { return d.document().colorMode(); })
        // The ICC profile's bytes as stored (image resource 1039); None where there is none.
        .def_property_readonly("icc_profile",
                               [](PyDocument& d) -> py::object {
                                   const std::vector<uint8_t>& profile = d.document().iccProfile();
                                   if (profile.empty()) return py::none();
                                   // A copy, so the bytes stay valid after the document is gone.
                                   return py::bytes(reinterpret_cast<const char*>(profile.data()), profile.size());
                               })
        .def_property_readonly("layer_count", [](PyDocument& d) { return d.document().layerCount(); })
        .def("is_group", [](PyDocument& d, int32_t index) { return d.document().IsGroup(index); },
             py::arg("index"), "Whether record `index` is a group: a group record with its divider.")
        .def(
            "parent",
            [](PyDocument& d, int32_t index) -> py::object {
                const int32_t parent = d.document().Parent(index);
                // The library's marker for "no group" becomes None here, and `children` turns None
                // back into the marker, so what `parent` returns can be handed to `children` as it
                // is.
                return parent == varnock::Document::kNoGroup ? py::none() : py::cast(parent);
            },
            py::arg("index"), "The index of the group around record `index`, or None at the top level.")
        .def(
            "children",
            [](PyDocument& d, std::optional<int32_t> group) {
                return d.document().Children(group.value_or(varnock::Document::kNoGroup));
            },
            py::arg("group") = py::none(),
            "What the group `group` (None: the top level) holds, bottom first, its divider left out.")
        .def(
            "blend_key", [](PyDocument& d, int32_t index) { return py::bytes(d.document().BlendKey(index)); },
            py::arg("index"), "The blend mode key the renderer reads: a group's divider block's where it has one.")
        .def(
            "bounds",
            [](PyDocument& d, int32_t index) {
                const varnock::Bounds b = d.document().LayerBounds(index);
                return py::make_tuple(b.left, b.top, b.right, b.bottom);
            },
            py::arg("index"),
            "(left, top, right, bottom) of what record `index` covers: its rectangle, else its vector mask's path; "
            "a group's the union of its layers that are not hidden.")
        .def("layer_pixels", &PyDocument::LayerPixels, py::arg("index"),
             "Layer `index`'s pixels as its -full layer file holds them: uint8, (height, width, 4), RGBA.")
        .def("layer_samples", &PyDocument::LayerSamples, py::arg("index"),
             "Layer `index`'s samples at a 16- or 32-bit RGB or grey document's depth: uint16 or float32 "
             "(linear, as stored), (height, width, 4), RGBA.")
        .def("layer_pixels_into", &PyDocument::LayerPixelsInto, py::arg("index"), py::arg("out").noconvert(),
             py::arg("width"), py::arg("height"),
             "Layer `index`'s pixels, as layer_pixels gives them, decoded into `out`: a C-contiguous uint8 array "
             "of (height, width, 4), the layer's record's.")
        .def("layer_rendering", &PyDocument::LayerRendering, py::arg("index"),
             "Layer `index`'s file under -full -render -groups, rendered in memory: (left, top, array), or None "
             "where that run writes none. Going on from the layer asked for before; an earlier one starts the "
             "pass again.")
        .def("layer_renderings", &PyDocument::LayerRenderings,
             "Every layer's rendering, as layer_rendering gives it, in one pass: a list by index.")
        .def("export", &PyDocument::Export, py::arg("options"), py::arg("prefix") = "", py::arg("collect") = false,
             py::arg("describe_rendering") = false, py::arg("echo") = false,
             "Runs the command line's export of the bytes the document read, not of its path anew: (messages, "
             "manifest JSON, collected images).");

    // Reads its source for this one run, without a Document. `data` has no default here, so a
    // caller exporting a file passes None for it.
    module.def("export", &Export, py::arg("options"), py::arg("path"), py::arg("data"), py::arg("prefix"),
               py::arg("collect") = false, py::arg("describe_rendering") = false, py::arg("echo") = false,
               py::arg("name_empty_layers") = false,
               "Runs the command line's export: (messages, manifest JSON, collected images). With "
               "name_empty_layers, a record without a name is \"_\" in file names.");
    // Leaving `quality` out encodes without loss.
    module.def("encode_webp", &EncodeWebp, py::arg("pixels"), py::arg("quality") = varnock::kWebpLossless,
               "An RGBA image as a WebP file's bytes, as -webp (quality -1) or -q writes it.");
}
