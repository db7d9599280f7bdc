/*
 * Turns a filled Manifest into JSON text and writes that text to a file or to standard output.
 * Small builders make one JSON value for each rectangle, rendering, layer and comp, and
 * ManifestJson joins them. Raw bytes such as layer names go through BytesToUtf8 first, because
 * nlohmann's dump throws on invalid UTF-8. The objects are ordered_json, so keys appear in the
 * order they are assigned, and ManifestJson depends on this when it splices the layers into text
 * already dumped.
 */
#include "app/Manifest.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "writers/AtomicFile.h"

namespace varnock {

const char* LayerStatusName(LayerStatus status) {
    switch (status) {
        case LayerStatus::kWritten: return "written";
        case LayerStatus::kEmpty: return "empty";
        case LayerStatus::kFailed: return "failed";
        case LayerStatus::kError: return "error";
        case LayerStatus::kSkipped: return "skipped";
        case LayerStatus::kListed: return "listed";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets a compiler
    // warn when a new status has no name here.
    return "";
}

namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

// The lead byte fixes the length and, for a few leads, narrows the range of the second byte; that
// one check rules out the remaining overlong forms, surrogates and values past the Unicode limit.
// Reads s[0] unconditionally, so `left` must be at least 1.
size_t Utf8SequenceLength(const unsigned char* s, size_t left) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the 0 below,
    // as do lone continuation bytes and 0xF5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte under 0xA0 would encode a value below U+0800, which fits in two
        // bytes. After 0xED one above 0x9F would land in the surrogates, U+D800 to U+DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: 0xF0 0x8F would stay below U+10000, and 0xF4 0x90 would start
        // at U+110000.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so s[1] is not read when the input ends after the lead byte.
    if (left < length || s[1] < low || s[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(s[i])) return 0;
    }
    return length;
}

namespace {

void AppendLatin1(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // The shift binds tighter than the |. For 0xE9, the top two bits give 0xC0 | 3 = 0xC3 and
        // the low six give 0x80 | 0x29 = 0xA9, which is U+00E9 in UTF-8.
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

nlohmann::ordered_json OptionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(BytesToUtf8(*text)) : nlohmann::ordered_json(nullptr);
}

bool WriteToStream(const std::string& text, std::FILE* stream) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // The flush comes first so that it runs even after a short write, and because an error on
    // buffered bytes may show only then.
    return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

}  // namespace

std::string BytesToUtf8(const char* bytes, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::string out;
    // A lower bound: valid sequences keep their size, while each invalid byte grows to two.
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        const size_t sequence = Utf8SequenceLength(s + i, length - i);
        if (sequence == 0) {
            // Only this byte: the bytes after a bad lead byte are looked at
            // anew, and a continuation byte never begins a sequence.
            AppendLatin1(out, s[i]);
            ++i;
        } else {
            out.append(bytes + i, sequence);
            i += sequence;
        }
    }
    return out;
}

namespace {

using Json = nlohmann::ordered_json;

Json RectJson(const ManifestRect& rect) {
    Json json;
    json["left"] = rect.left;
    json["top"] = rect.top;
    json["width"] = rect.width;
    json["height"] = rect.height;
    return json;
}

void AddRendering(Json& entry, const ManifestRendering& rendering) {
    entry["kind"] = rendering.kind;
    entry["clipped"] = rendering.clipped;
    entry["fillOpacity"] = rendering.fillOpacity;
    // A missing mask is written as null, whereas the optional keys below are left out altogether.
    if (rendering.mask) {
        Json mask = RectJson(*rendering.mask);
        mask["enabled"] = rendering.maskEnabled;
        entry["mask"] = std::move(mask);
    } else {
        entry["mask"] = nullptr;
    }
    if (rendering.rendered) entry["rendered"] = RectJson(*rendering.rendered);
    if (!rendering.adjustment.empty()) entry["adjustment"] = rendering.adjustment;
    if (rendering.adjustmentRendered) entry["adjustmentRendered"] = *rendering.adjustmentRendered;
    if (!rendering.approximate.empty()) entry["approximate"] = rendering.approximate;
    if (!rendering.effects.empty()) {
        Json effects = Json::array();
        Json notRendered = Json::array();
        for (const ManifestEffect& effect : rendering.effects) {
            // nlohmann reads a list of pairs that each start with a string as an object, so this
            // appends one object to the array.
            effects.push_back({{"kind", effect.kind}, {"enabled", effect.enabled}, {"rendered", effect.rendered}});
            // An effect that is switched off is not missing from the picture, so it is listed in
            // "effects" only.
            if (effect.enabled && !effect.rendered) notRendered.push_back(effect.kind);
        }
        entry["effects"] = std::move(effects);
        if (!notRendered.empty()) entry["effectsNotRendered"] = std::move(notRendered);
    }
}

// The three flags come from the manifest, not the layer, so all entries of one manifest agree on
// the keys they control; a value the layer lacks is then null. "reason" and the rendering keys
// depend on the layer itself.
Json LayerEntry(const ManifestLayer& layer, bool full, bool visibility, bool trim) {
    Json entry;
    entry["index"] = layer.index;
    entry["name"] = BytesToUtf8(layer.name);
    if (full) {
        entry["unicodeName"] = OptionalText(layer.unicodeName);
        Json groups = Json::array();
        for (const std::string& group : layer.groupPath) groups.push_back(BytesToUtf8(group));
        entry["groupPath"] = std::move(groups);
        entry["groupDepth"] = layer.groupDepth;
        entry["parent"] = layer.parent ? Json(*layer.parent) : Json(nullptr);
    }
    entry["left"] = layer.left;
    entry["top"] = layer.top;
    entry["width"] = layer.width;
    entry["height"] = layer.height;
    entry["hidden"] = layer.hidden;
    if (visibility) entry["visible"] = layer.visible;
    entry["opacity"] = layer.opacity ? Json(*layer.opacity) : Json(nullptr);
    entry["blendMode"] = OptionalText(layer.blendKey);
    entry["status"] = LayerStatusName(layer.status);
    entry["file"] = OptionalText(layer.file);
    if (layer.reason) entry["reason"] = BytesToUtf8(*layer.reason);
    if (trim) entry["trimmed"] = layer.trimmed ? RectJson(*layer.trimmed) : Json(nullptr);
    if (layer.rendering) AddRendering(entry, *layer.rendering);
    return entry;
}

Json CompJson(const ManifestComp& comp) {
    Json json;
    json["index"] = comp.index;
    json["name"] = BytesToUtf8(comp.name);
    json["id"] = comp.id;
    json["captures"] = {{"visibility", comp.visibility}, {"position", comp.position}, {"appearance", comp.appearance}};
    Json layers = Json::array();
    for (const ManifestCompLayer& layer : comp.layers) {
        Json entry;
        entry["index"] = layer.index;
        // An absent key means the comp records nothing of that kind for the layer, which differs
        // from a recorded false or a zero offset.
        if (layer.visible) entry["visible"] = *layer.visible;
        if (layer.offset) entry["offset"] = {{"x", layer.offset->first}, {"y", layer.offset->second}};
        layers.push_back(std::move(entry));
    }
    json["layers"] = std::move(layers);
    return json;
}

// `json` dumped with an indent of 2, as an element `depth` levels down: JSON
// text holds a line break only between its own lines (strings escape theirs).
void AppendIndented(std::string& text, const Json& json, size_t depth) {
    const std::string margin(2 * depth, ' ');
    text += margin;
    // dump ends without a line break, so the caller adds the separator. At depth 2 each line gets
    // four spaces in front of its own indent.
    for (const char c : json.dump(2)) {
        text += c;
        if (c == '\n') text += margin;
    }
}

}  // namespace

// The layers are dumped one at a time into the text, as nlohmann would
// indent them inside the document: one tree of every entry holds many times
// the text's own memory.
std::string ManifestJson(const Manifest& manifest) {
    Json document;
    document["width"] = manifest.width;
    document["height"] = manifest.height;
    document["channels"] = manifest.channels;
    document["depth"] = manifest.depth;
    document["colorMode"] = manifest.colorMode;
    document["version"] = manifest.version;
    document["mergedImage"] = manifest.mergedImage;
    if (manifest.colourManagement) document["colourManagement"] = *manifest.colourManagement;
    Json root;
    root["tool"] = "varnock";
    root["version"] = VARNOCK_VERSION;
    root["input"] = BytesToUtf8(manifest.input);
    root["document"] = std::move(document);
    if (!manifest.comps.empty()) {
        Json comps = Json::array();
        for (const ManifestComp& comp : manifest.comps) comps.push_back(CompJson(comp));
        root["comps"] = std::move(comps);
    }
    // Must stay the last key added to root, since the cut below relies on the text ending with
    // this empty array.
    root["layers"] = Json::array();
    std::string text = root.dump(2);  // ends in "[]\n}", the empty layers and the document's end
    if (manifest.layers.empty()) return text + "\n";
    // Drops the four characters "[]\n}", leaving the text just after the "layers" key and its
    // colon, where the array is reopened.
    text.resize(text.size() - 4);
    text += "[\n";
    for (size_t i = 0; i < manifest.layers.size(); ++i) {
        AppendIndented(text, LayerEntry(manifest.layers[i], manifest.full, manifest.visibility, manifest.trim), 2);
        text += i + 1 < manifest.layers.size() ? ",\n" : "\n";
    }
    // Closes by hand what was cut: the array at the indent of root's keys, then root itself.
    return text + "  ]\n}\n";
}

// Shares its first three keys with ManifestJson; "error" stands in place of "document" and
// "layers", so a reader can tell the two apart by it.
std::string LoadFailureJson(const std::string& input, const std::string& reason) {
    Json root;
    root["tool"] = "varnock";
    root["version"] = VARNOCK_VERSION;
    root["input"] = BytesToUtf8(input);
    root["error"] = BytesToUtf8(reason);
    return root.dump(2) + "\n";
}

// `path` must not be null, as a std::string is built from it.
bool WriteManifestFile(const std::string& text, const char* path) {
    if (std::string(path) == "-") return WriteToStream(text, stdout);
    AtomicFile file;
    if (!file.Begin(path)) return false;
    // Flushed to the disk before the rename, so that after a crash of the
    // machine the name holds the whole manifest or the one before, never a
    // part.
    return std::fwrite(text.data(), 1, text.size(), file.Stream()) == text.size() && file.Commit(true);
}

}  // namespace varnock
