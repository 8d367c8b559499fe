// Tags a real AAC m4a written by the ffmpeg command-line tool, then asks
// ffmpeg and ffprobe whether the file still decodes to the same audio and
// whether they read the tags back. Skipped when the tools are not installed.
#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "MP4Fixtures.h"
#include "formats/mp4/MP4Tags.h"

namespace orvo {
namespace {

// Returns what the command printed to stdout. The exit status is dropped, so a failed command
// shows up as empty or short output, which callers have to check for.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool haveTools() { return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0; }

// The single quotes keep the shell from splitting a path at spaces; the path itself must not
// contain a single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// "key=value" lines of ffprobe's flat output.
std::map<std::string, std::string> probe(const std::string& path) {
    std::map<std::string, std::string> values;
    // -count_frames makes ffprobe read the whole stream, so nb_read_frames is a real count and not
    // a header value. Container tags come out with a "TAG:" prefix, which is why the test looks up
    // "TAG:title".
    std::string out = run("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                          "stream=nb_read_frames,codec_name:format_tags -of default=noprint_wrappers=1 " +
                          quoted(path));
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        // Splits at the first '=', so a value that contains '=' stays whole; lines without one are
        // dropped.
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return values;
}

// MD5 of the decoded PCM (AAC decoding is deterministic).
std::string decodedDigest(const std::string& path) {
    return run("ffmpeg -v error -i " + quoted(path) + " -map 0:a -f md5 -");
}

// The parameter is true for a file whose movie atom precedes the media data.
class MP4FfmpegTest : public ::testing::TestWithParam<bool> {};

TEST_P(MP4FfmpegTest, TaggedFileStillDecodesAndShowsItsTags) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const bool faststart = GetParam(); // movie atom before the media data
    test::TempFile file("ffmpeg");
    const std::string make = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 "
                             "-c:a aac -b:a 128k " +
                             std::string(faststart ? "-movflags +faststart " : "") + quoted(file.path());
    ASSERT_EQ(std::system((make + " 2>/dev/null").c_str()), 0);
    const auto before = probe(file.path());
    // Taken before tagging, because the edits change the file at this same path.
    const std::string digestBefore = decodedDigest(file.path());
    ASSERT_EQ(before.at("codec_name"), "aac");
    // Three seconds at 44100 Hz are 132300 samples, about 130 AAC frames of 1024 samples, so more
    // than 100 shows the tone was really encoded.
    ASSERT_GT(std::stoi(before.at("nb_read_frames")), 100);
    // Two failed decodes would both give an empty string and compare equal below.
    ASSERT_FALSE(digestBefore.empty());

    {
        auto tags = MP4Tags::initWithMP4File(file.path());
        ASSERT_TRUE(tags);
        Error error;
        ASSERT_TRUE(tags->setTitle("Ein Lied", &error)) << error.description();
        ASSERT_TRUE(tags->setArtist("Die Künstlerin", &error)) << error.description();
        ASSERT_TRUE(tags->setAlbum("Album", &error)) << error.description();
        ASSERT_TRUE(tags->setReleaseDate("2024", &error)) << error.description();
        ASSERT_TRUE(tags->setCoverArt({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, &error)) << error.description();
        // Sets the title a second time, from 8 to 18 UTF-8 bytes, so an existing item has to grow.
        ASSERT_TRUE(tags->setTitle("Ein längeres Lied", &error)) << error.description();
        EXPECT_EQ(tags->title(), "Ein längeres Lied");
    }

    const auto after = probe(file.path());
    EXPECT_EQ(after.at("nb_read_frames"), before.at("nb_read_frames"));
    // With the movie first, chunk offsets that were not moved along with the media would make the
    // decoder read the wrong bytes and change this digest.
    EXPECT_EQ(decodedDigest(file.path()), digestBefore);
    EXPECT_EQ(after.at("TAG:title"), "Ein längeres Lied");
    EXPECT_EQ(after.at("TAG:artist"), "Die Künstlerin");
    EXPECT_EQ(after.at("TAG:album"), "Album");
    EXPECT_EQ(after.at("TAG:date"), "2024");
}

INSTANTIATE_TEST_SUITE_P(MovieAtomPlacement, MP4FfmpegTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MovieFirst" : "MovieLast"; });

} // namespace
} // namespace orvo
