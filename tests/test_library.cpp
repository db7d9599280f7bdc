// The library from several threads at once, as the Python module's callers
// use it with the GIL released: documents read side by side (one of them
// shared, whose reads take turns) and exports whose images go to a sink. The
// results are those of one thread; ThreadSanitizer runs it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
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

// Checks the library's Document and Export calls by comparing pixels held in memory. AllLayers and
// Rendered turn a document or an export into plain vectors and maps, which a test then compares
// with those of a reference run. The threaded test builds its references before it starts a thread
// and compares after joining them all, so neither step needs a lock. The remaining tests cover a
// source that is a named pipe, and the kind and text of errors.
const fs::path kLayers = fs::path(VARNOCK_SOURCE_DIR) / "examples" / "layers.psd";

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

std::map<std::pair<ImageRole, int32_t>, Pixels> Rendered(const Source& source) {
    Collected sink;
    ExportHooks hooks;
    hooks.images = &sink;
    Export({"-render", "-j", "2", "-composite", "unused.png"}, source, "", hooks);
    return sink.images;
}

TEST(LibraryThreads, DocumentsAndExportsSideBySideGiveWhatOneThreadGives) {
    const Bytes bytes = ReadFile(kLayers);
    Source memory;
    memory.path = "layers.psd";
    // Source holds a bare pointer into this vector, which must outlive its users and must not be
    // resized.
    memory.bytes = bytes.data();
    memory.size = bytes.size();
    Source file;
    file.path = kLayers.string();

    Document alone(memory);
    const std::vector<Pixels> expected = AllLayers(alone);
    const auto expectedRendering = Rendered(memory);
    // Keeps the comparisons below from passing on empty or nearly empty results.
    ASSERT_GT(expected.size(), 3u);
    // The composite belongs to no layer and arrives under index -1.
    ASSERT_TRUE(expectedRendering.count({ImageRole::kComposite, -1}));

    Document shared(file);
    // Sized before the threads start: each thread fills its own element, and the vector never
    // reallocates under them.
    std::vector<std::vector<Pixels>> layers(4);
    std::vector<std::map<std::pair<ImageRole, int32_t>, Pixels>> renderings(2);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < layers.size(); ++i) {
        // Captures i by value because the loop goes on changing it. Threads 0 and 1 share one
        // document, 2 opens its own from memory and 3 its own from the file.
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
        threads.emplace_back([&, i] { renderings[i] = Rendered(i == 0 ? memory : file); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<Pixels>& found : layers) EXPECT_EQ(found, expected);
    for (const auto& found : renderings) EXPECT_EQ(found, expectedRendering);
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
