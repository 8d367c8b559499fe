// The spectrogram view's arithmetic without OpenGL: pass matrices, segment
// quads, the flat elements' vertex and index bytes (in memory buffers), and
// the layer's frame plan with a recording renderer.
#include "tests/ui/songview/SpectrogramViewFakes.h"

#include "platform/foundation/Log.h"
#include "ui/songview/SpectrogramRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Checks the numbers behind a spectrogram frame without a GL context. The matrix and quad tests
// call plain functions and compare with coordinates worked out by hand. The element tests let the
// buffer manager write into MemoryVertexBuffer, whose stores keep the bytes and count index
// writes. The LayerPlan tests hand the layer a RecordingRenderer through contextCreated() and then
// read what prepareFrame(), the update calls and the segment notices sent to it. colourBytes()
// copies the packed colour out in memory order, which is how the expected colours are written.
std::array<uint8_t, 4> colourBytes(const SpectrogramVertex& v) {
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &v.color, 4);
    return bytes;
}

} // namespace

// ---- Pass matrices ----

TEST(SpectrogramMatrices, TheTransformAppliesEachStepBeforeTheOnesAlreadyThere) {
    // Scale first, then translate: (1, 1) · 2 − 1 = (1, 1).
    const auto t = Transform3D::identity().translated(-1, -1, 0).scaled(2, 2, 1);
    // Translating first would give (1 − 1) · 2 = 0 instead.
    EXPECT_EQ(t.apply(1, 1), (std::array<double, 2>{1, 1}));
    // Row-vector form: the translation is the last row, element 12 … 14 of
    // the floats uploaded with the transpose flag.
    const auto f = Transform3D::identity().translated(3, 4, 5).floats();
    EXPECT_EQ(f[12], 3);
    EXPECT_EQ(f[13], 4);
    EXPECT_EQ(f[14], 5);
    EXPECT_EQ(f[3], 0);
}

TEST(SpectrogramMatrices, ZoomScrollPitchAndDelayMoveOnlyThePassesTheyBelongTo) {
    SpectrogramFrameState state;
    state.zoomScale = 0.5;
    state.contentScale = 2;
    state.backingWidth = 2000;
    state.backingHeight = 800;
    // The clip rectangle is in pixels: at content scale 2 its origin (400, 60) is a scroll of 200
    // and 30 points.
    state.clipRect = {{400, 60}, {2000, 800}};
    state.audioDelayOffset = -8;
    const auto m = spectrogramPassMatrices(state);
    // 1000 samples · 0.5 are 500 points; less the delay of 8 and the scroll of 200 that leaves
    // 292. Times 4 (2 pixels a point, 2 units of clip width) over 2000, minus 1, gives −0.416. The
    // grid has no delay and gets −0.4.
    EXPECT_NEAR(m.spectrogram.apply(1000, 0)[0], -0.416, 1e-12);
    EXPECT_NEAR(m.grid.apply(1000, 0)[0], (500 - 200) * 4.0 / 2000 - 1, 1e-12);

    // A pitch offset of 16 points moves the spectrogram up 16 points (16 × 2
    // pixels of 800 → 0.08 of clip space) and leaves the grid where it was.
    SpectrogramFrameState pitched = state;
    pitched.pitchAdjustmentOffset = 16;
    const auto p = spectrogramPassMatrices(pitched);
    EXPECT_NEAR(p.spectrogram.apply(1000, 100)[1] - m.spectrogram.apply(1000, 100)[1], 16 * 2 * 2.0 / 800, 1e-12);
    EXPECT_EQ(p.grid.apply(1000, 100), m.grid.apply(1000, 100));

    // Background and lines: in points, scrolled horizontally only.
    EXPECT_NEAR(m.background.apply(1000, 100)[0], (1000 - 200) * 4.0 / 2000 - 1, 1e-12);
    // The 30 points of vertical scroll do not enter here: 100 · 4 / 800 − 1 = −0.5, where the grid
    // gets 70 · 4 / 800 − 1 = −0.65.
    EXPECT_NEAR(m.background.apply(1000, 100)[1], 100 * 4.0 / 800 - 1, 1e-12);
    EXPECT_NEAR(m.grid.apply(1000, 100)[1], (100 - 30) * 4.0 / 800 - 1, 1e-12);
    SpectrogramFrameState zoomed = state;
    zoomed.zoomScale = 3;
    zoomed.clipRect.origin.y = 500;
    // Zoom 3 and a vertical origin of 500 leave the result exactly equal, so neither enters this
    // pass.
    EXPECT_EQ(spectrogramPassMatrices(zoomed).background.apply(1000, 100), m.background.apply(1000, 100));
}

// ---- Segment quads ----

TEST(SpectrogramQuads, SegmentThreeAndAShortLastSegment) {
    const auto spectrogram = filledSpectrogram(3 * 512 + 100, [](uint64_t, uint64_t) { return 0.0f; });
    const auto full = imageSegmentAtIndex(*spectrogram, 2);
    EXPECT_EQ(full->sampleRange().location, 131072u);

    const auto song = filledSpectrogram(4 * 512, [](uint64_t, uint64_t) { return 0.0f; });
    const auto three = imageSegmentAtIndex(*song, 3);
    ASSERT_EQ(three->sampleRange().location, 196608u);
    ASSERT_EQ(three->sampleRange().length, 65536u);
    // The picture lies on its side: matrix rows run along x as t, bins up along y as s, both in
    // texels rather than 0 … 1. 430 bins are 86 notes of five, and at 8 points a note 688 points
    // high; v is y raised by 80.
    const SpectrogramQuad q = spectrogramQuad(*song, three->sampleRange(), 512);
    // x, y, s, t, u, v of the fan: lower-left, lower-right, upper-right, upper-left.
    const float expected[4][6] = {{196608, 0, 0, 0, 0, 80},
                                  {262144, 0, 0, 512, 1, 80},
                                  {262144, 688, 430, 512, 1, 768},
                                  {196608, 688, 430, 0, 0, 768}};
    for (int i = 0; i < 4; ++i) {
        const float got[6] = {q[i].x, q[i].y, q[i].s, q[i].t, q[i].u, q[i].v};
        for (int j = 0; j < 6; ++j) EXPECT_EQ(got[j], expected[i][j]) << "vertex " << i << " field " << j;
    }

    const auto last = imageSegmentAtIndex(*spectrogram, 3);
    ASSERT_EQ(last->sampleRange().length, 12800u);
    // The texture covers 100 rows, so t stops at 100 and x at 196,608 + 100 · 128 = 209,408.
    const SpectrogramQuad l = spectrogramQuad(*spectrogram, last->sampleRange(), 100);
    EXPECT_EQ(l[0].t, 0);
    EXPECT_EQ(l[1].t, 100);
    EXPECT_EQ(l[1].x, float(3 * 65536 + 12800));
}

// ---- Flat elements ----

TEST(SpectrogramElements, BackgroundBottomLineAndDownbeatLinesBytes) {
    MemoryVertexBuffer buffers;
    // Height and width go into the vertices themselves, so both are set before the bytes are read.
    buffers.manager.setBackingHeight(300);
    buffers.manager.setOverallSongWidth(5000);

    auto& background = buffers.background();
    const float corners[4][2] = {{0, 0}, {5000, 0}, {0, 300}, {5000, 300}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(background.vertex(i)->x, corners[i][0]);
        EXPECT_EQ(background.vertex(i)->y, corners[i][1]);
        EXPECT_EQ(colourBytes(*background.vertex(i)), (std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(background.vertex(i)->texCoord, 1.0f);
    }
    // In a triangle strip the doubled first and last vertices make triangles without area, so one
    // quad can follow another without a visible join.
    const uint16_t quadIndices[6] = {0, 0, 1, 2, 3, 3};
    EXPECT_EQ(std::memcmp(background.index(0), quadIndices, sizeof quadIndices), 0);

    auto& bottom = buffers.foreground();
    EXPECT_EQ(colourBytes(*bottom.vertex(0)), (std::array<uint8_t, 4>{0xCB, 0xCB, 0xCB, 0xFF}));
    EXPECT_EQ(bottom.vertex(3)->x, 5000);
    EXPECT_EQ(bottom.vertex(3)->y, 1.0f);
    EXPECT_EQ(bottom.vertex(0)->texCoord, 15.0f);

    const float x = 100;
    buffers.manager.setMajorLines(&x, 1);
    auto& lines = buffers.majorLines();
    EXPECT_EQ(colourBytes(*lines.vertex(0)), (std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x0F}));
    EXPECT_EQ(lines.vertex(0)->x, 100);
    EXPECT_EQ(lines.vertex(1)->x, 101);
    EXPECT_EQ(lines.vertex(0)->y, 0);
    EXPECT_EQ(lines.vertex(3)->y, 300);
    buffers.manager.renderBackground();
    EXPECT_EQ(lines.drawnIndices, 6u);
    EXPECT_EQ(background.drawnIndices, 6u);
}

TEST(SpectrogramElements, IndicesAreRewrittenOnlyWhenTheLinesOutgrowTheBuffers) {
    MemoryVertexBuffer buffers;
    buffers.manager.setBackingHeight(300);
    auto& element = buffers.manager.majorLines();
    auto& store = buffers.majorLines();
    std::vector<float> xs(20);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(10 * i);

    element.setValues(xs.data(), 10);
    EXPECT_EQ(store.indexWrites, 1);
    // Twenty lines need 80 vertices and 120 indices, more than the ten before, so the index buffer
    // is written anew.
    element.setValues(xs.data(), 20);
    EXPECT_EQ(store.indexWrites, 2);
    EXPECT_EQ(store.indices.size(), 120u * 2);
    for (uint32_t i = 0; i < 20; ++i) {
        const uint16_t expected[6] = {uint16_t(4 * i), uint16_t(4 * i), uint16_t(4 * i + 1),
                                      uint16_t(4 * i + 2), uint16_t(4 * i + 3), uint16_t(4 * i + 3)};
        ASSERT_EQ(std::memcmp(store.index(6 * i), expected, sizeof expected), 0) << i;
    }
    // Fewer lines rewrite vertices alone. Line i uses vertices 4i … 4i + 3 whatever the count, so
    // the first 60 indices still fit.
    element.setValues(xs.data(), 10);
    EXPECT_EQ(store.indexWrites, 2);
    EXPECT_EQ(element.indexCountPopulated(), 60u);
    EXPECT_EQ(element.indexCount(), 120u);

    // No lines means nothing to draw, but the room for 20 · 4 = 80 vertices is kept.
    element.setValues(xs.data(), 0);
    EXPECT_EQ(element.indexCountPopulated(), 0u);
    EXPECT_EQ(element.vertexCount(), 80u);
}

TEST(SpectrogramElements, AFailedMappingDrawsNothingUntilABufferIsWrittenAgain) {
    MemoryVertexBuffer buffers;
    buffers.manager.setBackingHeight(300);
    const std::vector<float> xs = {10, 20, 30};
    auto& element = buffers.manager.majorLines();

    LogCapture capture;
    buffers.shared->failMaps = true;
    element.setValues(xs.data(), 3); // the index buffer cannot be written
    EXPECT_EQ(element.indexCountPopulated(), 0u);
    // Forgetting the capacity makes the retry count as growth. With room for three lines on record
    // it would skip the index buffer that was not filled.
    EXPECT_EQ(element.vertexCount(), 0u); // grows again next time
    EXPECT_TRUE(capture.contains("Could not write the index buffer"));

    buffers.shared->failMaps = false;
    element.setValues(xs.data(), 3);
    EXPECT_EQ(element.indexCountPopulated(), 18u);

    buffers.shared->failMaps = true;
    // Two lines fit the existing room, so the index write is skipped and the vertex write is the
    // one that fails.
    element.setValues(xs.data(), 2); // the vertex buffer cannot be written
    // The counts drop to zero so that a frame does not draw vertices left over from before.
    EXPECT_EQ(element.indexCountPopulated(), 0u);
    EXPECT_EQ(element.vertexCountPopulated(), 0u);
    EXPECT_TRUE(capture.contains("Could not write the vertex buffer"));
}

TEST(SpectrogramElements, MoreLinesThanSixteenBitIndicesReachAreClamped) {
    MemoryVertexBuffer buffers;
    buffers.manager.setBackingHeight(10);
    std::vector<float> xs(20000);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(i);
    LogCapture capture;
    buffers.manager.setMajorLines(xs.data(), xs.size());
    auto& element = buffers.manager.majorLines();
    // Sixteen bits reach vertices 0 … 65,535, and at four to a line that is 16,384 lines.
    EXPECT_EQ(element.vertexCountPopulated(), 65536u);
    EXPECT_EQ(element.indexCountPopulated(), 6u * 16384);
    EXPECT_TRUE(capture.contains("Too many lines to draw (20000); drawing the first 16384"));
    // The last index drawn is the last vertex, not a wrapped one.
    EXPECT_EQ(*buffers.majorLines().index(6 * 16384 - 1), 65535);
    // The last line kept has x = 16,383, and its right edge lies one point further.
    EXPECT_EQ(buffers.majorLines().vertex(65535)->x, 16384.0f);
}

// ---- The layer's frame plan ----

namespace {

class LayerPlan : public ::testing::Test {
protected:
    void SetUp() override {
        doc.info->frames = 10 * 60 * 44100;
        doc.addBeats(1200, 22050);
        viewport = std::make_shared<GeometryViewport>(doc);
        viewport->geometry.setZoomLevel(1); // 128 frames a point
        viewport->geometry.recalculateViewBounds();
        layer.setMusicViewportManager(viewport);
        layer.setSpectrogram(doc.spectrogram);
    }

    SongViewFixture doc;
    std::shared_ptr<GeometryViewport> viewport;
    VELKSpectrogramOpenGLLayer layer;
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
};

} // namespace

TEST_F(LayerPlan, ClipRectangleZoomDelayWidthAndDownbeats) {
    layer.contextCreated(renderer, 0.25);
    layer.setViewportOrigin({100, 50});
    EXPECT_TRUE(layer.prepareFrame({800, 400}, 2));
    // Points times the content scale: (100, 50) and 800 × 400 double into pixels.
    EXPECT_EQ(renderer->clipRect, (ui::Rect{{200, 100}, {1600, 800}}));
    EXPECT_EQ(renderer->contentScale, 2);
    EXPECT_EQ(renderer->audioDelay, -32.0f);
    // 44100 / 11025 = 4 song frames a spectrogram sample, 128 a point.
    EXPECT_DOUBLE_EQ(renderer->zoomScale, 4.0 / 128);
    // 26,460,000 / 128 = 206,718.75, cut to 206,718.
    EXPECT_EQ(renderer->songWidth, float(std::floor(10 * 60 * 44100 / 128.0)));
    // One line per labelled downbeat, at its point.
    const auto downbeats = viewport->geometry.visibleDownbeatEntriesForPixelRange(
        PixelRange{0, uint64_t(renderer->songWidth)});
    // Without this, two empty lists would match and the loop would check nothing.
    ASSERT_FALSE(downbeats.empty());
    ASSERT_EQ(renderer->lines.size(), downbeats.size());
    for (size_t i = 0; i < downbeats.size(); ++i)
        EXPECT_EQ(renderer->lines[i], float(viewport->geometry.pointFromSample(downbeats[i]->location())));

    // Removing the spectrogram removes the lines at the next frame.
    layer.setSpectrogram(nullptr);
    layer.prepareFrame({800, 400}, 2);
    EXPECT_TRUE(renderer->lines.empty());
}

TEST_F(LayerPlan, IntensityAndPitchReachTheRendererAlsoRightAfterANewContext) {
    // The range 0 … 1 maps linearly to 0.2 … 15: 0.2 + 0.25 · 14.8 = 3.9.
    const std::pair<float, double> intensities[] = {{0.0f, 0.2}, {1.0f, 15.0}, {0.25f, 3.9}};
    layer.contextCreated(renderer, 0);
    for (const auto& [value, expected] : intensities) {
        layer.updateIntensityValue(value);
        EXPECT_NEAR(renderer->intensity, expected, 1e-6) << value;
    }

    // Changed without telling the layer; the new renderer still gets the current pitch in
    // contextCreated(), 8 points a step, so 2 gives 16.
    doc.info->pitch = 2;
    auto fresh = std::make_shared<RecordingRenderer>();
    layer.contextCreated(fresh, 0.25);
    EXPECT_EQ(fresh->pitch, 16.0f);
    EXPECT_NEAR(fresh->intensity, 3.9, 1e-6);
    layer.updatePitchValue(float(viewport->pointFromPitchAdjustment()));
    EXPECT_EQ(fresh->pitch, 16.0f);
}

TEST_F(LayerPlan, ANewContextReplaysEverySegmentIncludingTheTrailingOne) {
    const struct {
        uint64_t rows;
        // 2,600 is 5 · 512 + 40; 2,560 divides evenly, and segment 5 is then handed over with no
        // rows.
        uint64_t lastRows;
    } cases[] = {{2600, 40}, {2560, 0}};
    for (const auto& c : cases) {
        layer.setSpectrogram(filledSpectrogram(c.rows, [](uint64_t, uint64_t) { return 0.5f; }));
        auto fresh = std::make_shared<RecordingRenderer>();
        layer.contextCreated(fresh, 0.25);
        ASSERT_EQ(fresh->segments.size(), 6u) << c.rows;
        for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(fresh->segments[i].index, i);
        EXPECT_EQ(fresh->segments[4].rows, 512u);
        EXPECT_EQ(fresh->segments[5].rows, c.lastRows) << c.rows;
    }
}

TEST_F(LayerPlan, NoticesBeforeARendererExistsAreDropped) {
    const auto spectrogram = filledSpectrogram(600, [](uint64_t, uint64_t) { return 0.5f; });
    layer.setSpectrogram(spectrogram);
    layer.spectrogramAddedImageSegmentAtIndex(*spectrogram, 0); // no renderer: nothing happens
    EXPECT_TRUE(layer.prepareFrame({800, 400}, 1));
    layer.contextCreated(renderer, 0.25);
    // The replay cuts segments from the spectrogram itself, so the dropped notice is not missed:
    // 600 rows give segment 0 and one of 88 rows.
    EXPECT_EQ(renderer->segments.size(), 2u); // the replay
    layer.spectrogramAddedImageSegmentAtIndex(*spectrogram, 1);
    EXPECT_EQ(renderer->segments.size(), 3u);
    // The test still holds the renderer, so its unchanged count shows that the layer let go of it.
    layer.contextDestroyed();
    layer.spectrogramAddedImageSegmentAtIndex(*spectrogram, 1);
    EXPECT_EQ(renderer->segments.size(), 3u);
}

TEST_F(LayerPlan, ARemovedOrResizedSpectrogramDropsTheQuadsAndASameSizedOneKeepsThem) {
    const auto a = filledSpectrogram(1000, [](uint64_t, uint64_t) { return 0.5f; });
    layer.setSpectrogram(a);
    layer.contextCreated(renderer, 0.25);
    layer.setSpectrogram(a); // the same object
    EXPECT_EQ(renderer->removals, 0);
    // Equal row counts cover the same spans, so the old quads can stay until new segments replace
    // them.
    layer.setSpectrogram(filledSpectrogram(1000, [](uint64_t, uint64_t) { return 0.1f; }));
    EXPECT_EQ(renderer->removals, 0);
    const size_t replayed = renderer->segments.size();
    layer.setSpectrogram(filledSpectrogram(1200, [](uint64_t, uint64_t) { return 0.1f; }));
    EXPECT_EQ(renderer->removals, 1);
    // The new one is handed over whole: segments 0 … 2.
    EXPECT_EQ(renderer->segments.size(), replayed + 3);
    layer.setSpectrogram(nullptr);
    EXPECT_EQ(renderer->removals, 2);
}

TEST_F(LayerPlan, AFramePlannedBeforeGeometryAndSpectrogramAreBoundHasNoFiniteZoom) {
    VELKSpectrogramOpenGLLayer unbound;
    unbound.contextCreated(renderer, 0.25);
    unbound.prepareFrame({800, 400}, 1);
    // The scale needs the viewport's zoom and the spectrogram's rate; while one is absent, the
    // renderer receives a value that is not finite.
    EXPECT_FALSE(std::isfinite(renderer->zoomScale));
    EXPECT_EQ(renderer->songWidth, 0);
    EXPECT_TRUE(renderer->lines.empty());

    unbound.setMusicViewportManager(viewport);
    unbound.prepareFrame({800, 400}, 1);
    EXPECT_FALSE(std::isfinite(renderer->zoomScale)); // the spectrogram's rate is still missing

    unbound.setSpectrogram(doc.spectrogram);
    unbound.prepareFrame({800, 400}, 1);
    // The next planned frame picks up the spectrogram; no new context is needed.
    EXPECT_DOUBLE_EQ(renderer->zoomScale, 4.0 / 128);
}
