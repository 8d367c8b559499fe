/*
 * Draws a song's artwork in a square at the top and a dark text band along the bottom, in which
 * the artwork is reflected under three centred lines of text. The setters store a value and
 * request a redraw; drawRect then paints everything from the stored fields, back to front, so the
 * order of its steps decides what covers what.
 */
#include "ui/window/OrvoMetadataView.h"

#include "platform/ui/drawing/Images.h"

#include <QLinearGradient>
#include <QPainter>

namespace orvo::ui {

void OrvoMetadataView::setTitle(std::string s) {
    title_ = std::move(s);
    setNeedsDisplay();
}
void OrvoMetadataView::setArtist(std::string s) {
    artist_ = std::move(s);
    setNeedsDisplay();
}
void OrvoMetadataView::setAlbum(std::string s) {
    album_ = std::move(s);
    setNeedsDisplay();
}

void OrvoMetadataView::setAlbumArt(QImage image) {
    albumArt_ = std::move(image);
    // albumArt_ keeps what the caller gave, even null, while shown_ holds what is drawn, so
    // albumArt() still tells that a song has no artwork.
    QImage shown = albumArt_.isNull() ? ImageCatalog::named("NoAlbumArt").bitmap : albumArt_;
    if (shown.isNull()) return;
    shown_ = std::move(shown);
    setNeedsDisplay();
}

void OrvoMetadataView::drawRect(Rect) {
    auto* ctx = GraphicsContext::current();
    if (!ctx) return;
    QPainter& p = ctx->painter();
    const double W = bounds().size.width, H = bounds().size.height, band = kTextBandHeight;
    const QRectF bandRect(0, H - band, W, band);
    p.fillRect(QRectF(0, 0, W, H), Qt::white);
    // The artwork: a square as wide as the view at its top, filling it.
    const QRectF square(0, 0, W, W);
    if (!shown_.isNull()) {
        p.save();
        p.setClipRect(square);
        // The larger ratio fills the square and lets the clip cut off the excess. An image of 600
        // by 400 in a width of 248 gets max(0.413, 0.62) = 0.62, so it is drawn 372 by 248 and
        // starts at x = -62.
        const double scale = std::max(W / shown_.width(), W / shown_.height());
        const QSizeF size(shown_.width() * scale, shown_.height() * scale);
        p.drawImage(QRectF(QPointF((W - size.width()) / 2, (W - size.height()) / 2), size), shown_);
        p.restore();
    }
    // The band: black, the artwork mirrored at its top edge fading out
    // downwards, then the dark gradient and the two lines along its top.
    p.fillRect(bandRect, Qt::black);
    if (!shown_.isNull()) {
        // The vertical flip puts the artwork's bottom row first, so the reflection starts with it.
        // The conversion supplies the alpha channel that the mask needs.
        QImage mirror = shown_.scaled(int(W), int(W), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                            .mirrored(false, true)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter mask(&mirror);
            // DestinationIn keeps the image's colours and multiplies their alpha by the
            // gradient's, so the gradient's white is never seen. The reflection is gone at 0.7 of
            // the band, 47.6 of its 68 points.
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(0, 0, 0, band);
            fade.setColorAt(0, QColor(255, 255, 255, 255));
            fade.setColorAt(0.7, QColor(255, 255, 255, 0));
            mask.fillRect(mirror.rect(), fade);
        }
        p.drawImage(QPointF(0, H - band), mirror, QRectF(0, 0, W, band));
    }
    // Runs from bottom to top: 96 percent opaque at the lower edge and 85 at the upper, so the
    // reflection shows through faintly near the top.
    QLinearGradient gradient(0, H, 0, H - band);
    gradient.setColorAt(0, QColor(22, 24, 35, int(0.96 * 255)));
    gradient.setColorAt(1, QColor(42, 44, 54, int(0.85 * 255)));
    p.fillRect(bandRect, gradient);
    p.fillRect(QRectF(0, H - band, W, 1), metadataTopShadowColor().toQColor());
    p.fillRect(QRectF(0, H - band + 1, W, 1), metadataTopHighlightColor().toQColor());

    // Title 27 points below the band's top, artist above it, album below.
    auto line = [&](const std::string& text, int pixelSize, double top) {
        QFont font("Helvetica");
        font.setBold(true);
        font.setPixelSize(pixelSize);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        const QRectF r(15, top, W - 30, metrics.height());
        const QString elided = metrics.elidedText(QString::fromStdString(text), Qt::ElideRight, r.width());
        p.setPen(Qt::black);
        p.drawText(r.translated(0, 1), Qt::AlignHCenter | Qt::AlignTop, elided);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, elided);
        return metrics.height();
    };
    const double titleTop = H - band + 27;
    // Despite its name this font measures the 11-pixel lines; the artist's height is needed before
    // that line is drawn, since it sits above the title.
    QFont titleFont("Helvetica");
    titleFont.setBold(true);
    titleFont.setPixelSize(11);
    const double smallHeight = QFontMetricsF(titleFont).height();
    // The title is drawn first because its returned height places the album line.
    const double titleHeight = line(title_, 13, titleTop);
    line(artist_, 11, titleTop - 1 - smallHeight);
    line(album_, 11, titleTop + titleHeight + 2);
}

} // namespace orvo::ui
