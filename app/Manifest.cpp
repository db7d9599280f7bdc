#include "app/Manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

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
    return "";
}

namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the valid UTF-8 sequence at `s` (of `left` bytes), or 0 when
// the bytes there are not one: no overlong forms, no surrogates, nothing
// above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* s, size_t left) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || s[1] < low || s[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(s[i])) return 0;
    }
    return length;
}

void AppendLatin1(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

nlohmann::ordered_json OptionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(BytesToUtf8(*text)) : nlohmann::ordered_json(nullptr);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteToStream(const std::string& text, std::FILE* stream) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

}  // namespace

std::string BytesToUtf8(const char* bytes, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::string out;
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

std::string ManifestJson(const Manifest& manifest) {
    using Json = nlohmann::ordered_json;
    Json layers = Json::array();
    for (const ManifestLayer& layer : manifest.layers) {
        Json entry;
        entry["index"] = layer.index;
        entry["name"] = BytesToUtf8(layer.name);
        if (manifest.full) {
            entry["unicodeName"] = OptionalText(layer.unicodeName);
            Json groups = Json::array();
            for (const std::string& group : layer.groupPath) groups.push_back(BytesToUtf8(group));
            entry["groupPath"] = std::move(groups);
        }
        entry["left"] = layer.left;
        entry["top"] = layer.top;
        entry["width"] = layer.width;
        entry["height"] = layer.height;
        entry["hidden"] = layer.hidden;
        entry["opacity"] = layer.opacity ? Json(*layer.opacity) : Json(nullptr);
        entry["blendMode"] = OptionalText(layer.blendKey);
        entry["status"] = LayerStatusName(layer.status);
        entry["file"] = OptionalText(layer.file);
        layers.push_back(std::move(entry));
    }
    Json document;
    document["width"] = manifest.width;
    document["height"] = manifest.height;
    document["channels"] = manifest.channels;
    document["depth"] = manifest.depth;
    document["colorMode"] = manifest.colorMode;
    document["version"] = manifest.version;
    document["mergedImage"] = manifest.mergedImage;
    Json root;
    root["tool"] = "varnock";
    root["version"] = VARNOCK_VERSION;
    root["input"] = BytesToUtf8(manifest.input);
    root["document"] = std::move(document);
    root["layers"] = std::move(layers);
    return root.dump(2) + "\n";
}

bool WriteManifestFile(const std::string& text, const char* path) {
    if (std::string(path) == "-") return WriteToStream(text, stdout);
    // A device or a pipe cannot be replaced by a renamed file: it is written
    // to as it is.
    struct stat target {};
    if (stat(path, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        std::FILE* stream = std::fopen(path, "w");
        if (stream == nullptr) return false;
        const bool written = WriteToStream(text, stream);
        return std::fclose(stream) == 0 && written;
    }
    const std::string temporary = std::string(path) + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Flushed before the rename, so that after a crash of the machine the
    // name holds the whole manifest or the one before, never a part.
    bool written = WriteAll(fd, text) && (fsync(fd) == 0 || errno == EINVAL);
    written = close(fd) == 0 && written;
    if (written && std::rename(temporary.c_str(), path) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace varnock
