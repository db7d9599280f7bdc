// The library from several threads at once, as the Python module's callers
// use it with the GIL released: documents read side by side (one of them
// shared, whose reads take turns) and exports whose images go to a sink. The
// results are those of one thread; ThreadSanitizer runs it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Varnock.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const fs::path kLayers = fs::path(VARNOCK_SOURCE_DIR) / "examples" / "layers.psd";
const fs::path kSample = fs::path(VARNOCK_SOURCE_DIR) / "examples" / "sample.psd";

using Pixels = std::vector<uint32_t>;

// An image without a pixel buffer gives an empty vector, so a layer with no pixels still takes its
// place in the results and compares equal to another such layer.
Pixels Copy(const Image& image) {
    return image.pixels ? Pixels(image.pixels.data(), image.pixels.data() + image.pixels.size()) : Pixels();
}

std::vector<Pixels> AllLayers(Document& document) {
    std::vector<Pixels> layers;
    for (int32_t index = 0; index < document.layerCount(); ++index) layers.push_back(Copy(document.LayerPixels(index)));
    return layers;
}

// The mutex lets Take be called from several threads at once. The images map is read without it,
// so read it after Export has returned.
class Collected : public ImageSink {
public:
    bool Take(ImageRole role, int32_t index, Image image) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Keyed by role and index, so the order in which images arrive does not affect a
        // comparison.
        images[{role, index}] = Copy(image);
        return true;
    }
    std::map<std::pair<ImageRole, int32_t>, Pixels> images;

private:
    std::mutex mutex_;
};

const std::vector<std::string> kRendering{"-render", "-j", "2", "-composite", "unused.png"};

std::map<std::pair<ImageRole, int32_t>, Pixels> Rendered(const Source& source) {
    Collected sink;
    ExportHooks hooks;
    hooks.images = &sink;
    Export(kRendering, source, "", hooks);
    return sink.images;
}

std::map<std::pair<ImageRole, int32_t>, Pixels> Rendered(const Document& document) {
    Collected sink;
    ExportHooks hooks;
    hooks.images = &sink;
    document.Export(kRendering, "", hooks);
    return sink.images;
}

TEST(LibraryThreads, DocumentsAndExportsSideBySideGiveWhatOneThreadGives) {
    const Bytes bytes = ReadFile(kLayers);
    Source memory;
    memory.path = "layers.psd";
    memory.bytes = bytes.data();
    memory.size = bytes.size();
    Source file;
    file.path = kLayers.string();

    Document alone(memory);
    const std::vector<Pixels> expected = AllLayers(alone);
    const auto expectedRendering = Rendered(memory);
    ASSERT_GT(expected.size(), 3u);
    ASSERT_TRUE(expectedRendering.count({ImageRole::kComposite, -1}));

    Document shared(file);
    std::vector<std::vector<Pixels>> layers(4);
    // Renderings of the bytes and the file, and two of the shared document
    // beside the reads of its layers.
    std::vector<std::map<std::pair<ImageRole, int32_t>, Pixels>> renderings(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < layers.size(); ++i) {
        threads.emplace_back([&, i] {
            if (i < 2) {
                layers[i] = AllLayers(shared);
            } else {
                Document own(i == 2 ? memory : file);
                layers[i] = AllLayers(own);
            }
        });
    }
    for (size_t i = 0; i < renderings.size(); ++i) {
        threads.emplace_back([&, i] { renderings[i] = i < 2 ? Rendered(i == 0 ? memory : file) : Rendered(shared); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<Pixels>& found : layers) EXPECT_EQ(found, expected);
    for (const auto& found : renderings) EXPECT_EQ(found, expectedRendering);
}

// Eight threads read one document's layers at once, each in its own
// order, over and over: every read must give the layer's own pixels. The
// layers are larger than the reader's buffer, so that each read moves the
// shared stream. Without the document's lock, reads interleave: they take
// each other's bytes or free each other's pixels, which a release build
// shows in practically every run and ThreadSanitizer (CI's tsan preset
// runs this) reports in every one.
TEST(LibraryThreads, ReadsOfOneDocumentTakeTurns) {
    Psd psd;
    psd.width = psd.height = 640;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::vector<Channel> channels;
        for (const int id : {-1, 0, 1, 2}) {
            const Bytes samples = Noise(640 * 640, static_cast<uint32_t>(static_cast<int>(seed * 4) + id + 1));
            channels.push_back(RawChannel(samples, static_cast<int16_t>(id)));
        }
        psd.layers.push_back(MakeLayer(0, 0, 640, 640, "noise", channels));
    }
    const Bytes bytes = BuildPsd(psd);
    Source memory;
    memory.path = "noise.psd";
    memory.bytes = bytes.data();
    memory.size = bytes.size();
    Document alone(memory);
    const std::vector<Pixels> expected = AllLayers(alone);
    Document shared(memory);
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < wrong.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 6; ++round) {
                for (int32_t step = 0; step < 4; ++step) {
                    const int32_t index = (step + static_cast<int32_t>(i)) % 4;
                    if (Copy(shared.LayerPixels(index)) != expected[size_t(index)]) ++wrong[i];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// A path that cannot seek (a named pipe) is read once, into memory: the
// layers asked for last first are those of the same bytes. Three layers of
// 1 MiB each: more than the reader's buffer keeps for a move back.
TEST(Library, DocumentOfANamedPipeReadsItOnce) {
    Psd psd;
    psd.width = psd.height = 512;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::vector<Channel> channels;
        for (const int id : {-1, 0, 1, 2}) {
            // The seeds do not repeat, so swapped layers or channels would show: layer 1 uses 4 to
            // 7, layer 2 uses 8 to 11, layer 3 uses 12 to 15. The inner cast keeps the sum signed
            // for id -1.
            const Bytes samples = Noise(512 * 512, static_cast<uint32_t>(static_cast<int>(seed * 4) + id + 1));
            channels.push_back(RawChannel(samples, static_cast<int16_t>(id)));
        }
        psd.layers.push_back(MakeLayer(0, 0, 512, 512, "noise", channels));
    }
    const Bytes bytes = BuildPsd(psd);
    TempDir scratch("fifo");
    const fs::path pipe = scratch.path() / "noise.psd";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own
    // thread.
    std::thread writer([&] {
        std::FILE* stream = std::fopen(pipe.c_str(), "wb");
        if (stream == nullptr) return;
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fclose(stream);
    });
    Source fromPipe;
    fromPipe.path = pipe.string();
    Document piped(fromPipe);
    // The data exceeds what a pipe holds, so this join relies on the constructor having drained
    // it.
    writer.join();
    Source memory;
    memory.path = "noise.psd";
    memory.bytes = bytes.data();
    memory.size = bytes.size();
    Document reference(memory);
    const std::vector<Pixels> expected = AllLayers(reference);
    ASSERT_EQ(piped.layerCount(), 3);
    for (int32_t index = 2; index >= 0; --index) {
        EXPECT_EQ(Copy(piped.LayerPixels(index)), expected[size_t(index)]) << "layer " << index;
    }
}

// A document opened by its path keeps that file: another one moved there
// since is not what its exports read, and the file written to in place is
// refused rather than read as other bytes than the records came from.
TEST(Library, DocumentReadsTheFileItOpenedNotItsPathAnew) {
    TempDir scratch("replaced");
    const fs::path path = scratch.path() / "art.psd";
    fs::copy_file(kLayers, path);
    Source file;
    file.path = path.string();
    Document document(file);
    fs::copy_file(kSample, scratch.path() / "other.psd");
    fs::rename(scratch.path() / "other.psd", path);

    const Bytes bytes = ReadFile(kLayers);
    Source memory = file;  // named alike, for the manifests to be alike
    memory.bytes = bytes.data();
    memory.size = bytes.size();
    Document reference(memory);
    EXPECT_EQ(AllLayers(document), AllLayers(reference));
    EXPECT_EQ(Rendered(document), Rendered(memory));
    EXPECT_EQ(document.Export({"-full", "-list"}, "").manifest, Export({"-full", "-list"}, memory, "").manifest);

    Document grown(file);
    std::FILE* append = std::fopen(path.c_str(), "ab");
    ASSERT_NE(append, nullptr);
    std::fputs("more", append);
    std::fclose(append);
    const std::string changed = path.string() + " changed after it was opened";
    for (const auto& ask : std::vector<std::function<void()>>{[&] { grown.LayerPixels(0); },
                                                             [&] { grown.Export({"-list"}, ""); }}) {
        try {
            ask();
            ADD_FAILURE() << "no error for a file written to in place";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::kOpen);
            EXPECT_EQ(error.what(), changed);
        }
    }
}

TEST(Library, FailuresCarryTheCommandLinesMessageAndKind) {
    Source missing;
    missing.path = "/nonexistent.psd";
    // A call that does not throw yields "no error", which matches none of the expected messages,
    // even where kOptions is the expected kind.
    const auto kindOf = [](auto&& call) {
        try {
            call();
        } catch (const Error& error) {
            return std::make_pair(error.kind(), std::string(error.what()));
        }
        return std::make_pair(Error::Kind::kOptions, std::string("no error"));
    };
    EXPECT_EQ(kindOf([&] { Document document(missing); }),
              std::make_pair(Error::Kind::kOpen, std::string("Error loading /nonexistent.psd")));
    EXPECT_EQ(kindOf([&] { Export({}, missing, ""); }),
              std::make_pair(Error::Kind::kOpen, std::string("Error loading /nonexistent.psd")));
    Source file;
    file.path = kLayers.string();
    EXPECT_EQ(kindOf([&] { Export({"-j", "0"}, file, ""); }),
              std::make_pair(Error::Kind::kOptions, std::string("Invalid -j value: 0")));
    // The composite is still saved under -list, so its missing directory is reported.
    EXPECT_EQ(kindOf([&] { Export({"-list", "-composite", "/nonexistent/c.png"}, file, ""); }),
              std::make_pair(Error::Kind::kOutput, std::string("Error saving composite /nonexistent/c.png")));
    // The manifest comes back in the result although no -json option is given.
    const ExportResult listed = Export({"-list"}, file, "");
    EXPECT_EQ(listed.messages.rfind("varnock v", 0), std::string::npos) << "no banner in the library's messages";
    EXPECT_NE(listed.messages.find("Layer 0: "), std::string::npos);
    EXPECT_NE(listed.manifest.find("\"status\": \"listed\""), std::string::npos);
}

}  // namespace
}  // namespace varnock::test
