// The library from several threads at once, as the Python module's callers
// use it with the GIL released: documents read side by side (one of them
// shared, whose reads take turns) and exports whose images go to a sink. The
// results are those of one thread; ThreadSanitizer runs it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Varnock.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

namespace fs = std::filesystem;

const fs::path kLayers = fs::path(VARNOCK_SOURCE_DIR) / "examples" / "layers.psd";

using Pixels = std::vector<uint32_t>;

Pixels Copy(const Image& image) {
    return image.pixels ? Pixels(image.pixels.data(), image.pixels.data() + image.pixels.size()) : Pixels();
}

std::vector<Pixels> AllLayers(Document& document) {
    std::vector<Pixels> layers;
    for (int32_t index = 0; index < document.layerCount(); ++index) layers.push_back(Copy(document.LayerPixels(index)));
    return layers;
}

class Collected : public ImageSink {
public:
    bool Take(ImageRole role, int32_t index, Image image) override {
        const std::lock_guard<std::mutex> lock(mutex_);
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
    std::vector<std::map<std::pair<ImageRole, int32_t>, Pixels>> renderings(2);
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
        threads.emplace_back([&, i] { renderings[i] = Rendered(i == 0 ? memory : file); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<Pixels>& found : layers) EXPECT_EQ(found, expected);
    for (const auto& found : renderings) EXPECT_EQ(found, expectedRendering);
}

TEST(Library, FailuresCarryTheCommandLinesMessageAndKind) {
    Source missing;
    missing.path = "/nonexistent.psd";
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
    EXPECT_EQ(kindOf([&] { Export({"-list", "-composite", "/nonexistent/c.png"}, file, ""); }),
              std::make_pair(Error::Kind::kOutput, std::string("Error saving composite /nonexistent/c.png")));
    const ExportResult listed = Export({"-list"}, file, "");
    EXPECT_EQ(listed.messages.rfind("varnock v", 0), std::string::npos) << "no banner in the library's messages";
    EXPECT_NE(listed.messages.find("Layer 0: "), std::string::npos);
    EXPECT_NE(listed.manifest.find("\"status\": \"listed\""), std::string::npos);
}

}  // namespace
}  // namespace varnock::test
