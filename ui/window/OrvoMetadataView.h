// The song's artwork with a mirrored reflection above a black band showing
// title, artist and album. albumArtworkSize is the artwork size of the whole
// program (the metadata import draws imported artwork at that size).
//
// Threads: main thread only. Ownership: the view keeps its strings and
// image.
#pragma once

#include "platform/ui/views/View.h"

#include <QImage>

#include <string>

namespace orvo::ui {

class OrvoMetadataView : public View {
public:
    static constexpr double kTextBandHeight = 68;
    static Size albumArtworkSize() { return {248, 248}; }
    static Color metadataTopShadowColor() { return Color::rgb(26 / 255.0, 28 / 255.0, 31 / 255.0); }
    static Color metadataTopHighlightColor() { return Color::white(1, 0.08); }

    explicit OrvoMetadataView(Rect frame = {}, View* superview = nullptr) : View(frame, superview) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string s);
    const std::string& artist() const { return artist_; }
    void setArtist(std::string s);
    const std::string& album() const { return album_; }
    void setAlbum(std::string s);
    // Null shows the "NoAlbumArt" image; when that is missing too the
    // artwork shown stays as it was.
    const QImage& albumArt() const { return albumArt_; }
    void setAlbumArt(QImage image);
    // The image drawn (the artwork or its stand-in).
    const QImage& shownImage() const { return shown_; }

    bool isFlipped() const override { return true; }
    void drawRect(Rect dirty) override;

private:
    std::string title_, artist_, album_;
    QImage albumArt_, shown_;
};

} // namespace orvo::ui
