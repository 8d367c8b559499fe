// A layer tree: the retained drawing model of the song view, the lanes and
// the window. A layer has a geometry (bounds, position, anchor point,
// transform), content (a bitmap, a draw callback, text or a shape), style
// (background, border, corner radius, opacity, mask) and ordered sublayers.
//
// Coordinates are y-up (origin bottom-left) unless a layer's
// geometryFlipped is set, as the drawing code was written for. Changing a
// property never animates unless a layer opts in (setImplicitAnimations)
// and the current transaction allows actions; animations are records kept
// on the layer and evaluated against the Animator's clock, so tests step
// them in virtual time.
//
// Every change that alters what a tree shows is reported, as the rectangle
// to repaint, to the damage handler of the tree's root (a view hosting the
// tree repaints just that part of itself); the renderer skips layers
// outside the part being repainted before drawing anything.
//
// Main thread only (like the views that host them).
#pragma once

#include "platform/ui/drawing/AttributedText.h"
#include "platform/ui/drawing/Drawing.h"

#include <QFont>
#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvo {
class UserDefaults;
}

namespace orvo::ui {

class Layer;
using LayerPtr = std::shared_ptr<Layer>;

// ---- Animation records ----------------------------------------------------

using AnimationValue = std::variant<double, Point, Size, Rect, Color, AffineTransform>;

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut };

struct Animation {
    std::string keyPath;       // "opacity", "position", "bounds", "transform", "transform.scale", ...
    double duration = 0.25;    // seconds; 0 = the default (0.25 s)
    double beginTime = 0;      // absolute Animator time; 0 = when added
    float repeatCount = 0;     // FLT_MAX (or infinity) repeats forever
    bool autoreverses = false;
    bool removedOnCompletion = true;
    TimingFunction timing = TimingFunction::linear;
    // Basic: from → to (missing from = the model value when added).
    std::optional<AnimationValue> fromValue;
    std::optional<AnimationValue> toValue;
    // Keyframe: values at keyTimes (0…1); empty keyTimes = evenly spaced.
    std::vector<AnimationValue> values;
    std::vector<double> keyTimes;

    bool isKeyframe() const { return !values.empty(); }
    static Animation basic(std::string keyPath, std::optional<AnimationValue> from, AnimationValue to, double duration);
    static Animation keyframe(std::string keyPath, std::vector<AnimationValue> values, std::vector<double> keyTimes,
                              double duration);
};

// The clock animations run on: the main queue's dispatch clock, in seconds
// (the clock the views and main-queue timers read; tests install a virtual
// clock on the main queue and step it). Main thread only.
class Animator {
public:
    static Animator& shared();
    double currentTime() const;
};

// ---- Transactions ---------------------------------------------------------

// Nestable scope of property changes. Actions (implicit animations) are
// disabled while any open transaction disables them.
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void setDisableActions(bool disable);
    void setAnimationDuration(double seconds);

    static bool disableActions();
    static double animationDuration(); // 0.25 s unless a transaction sets it

private:
    bool disable_ = false;
    std::optional<double> duration_;
    Transaction* outer_;
};

// ---- Layers ---------------------------------------------------------------

enum class ContentsGravity { resize, resizeAspect, resizeAspectFill, center, bottomLeft, topLeft };

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    static LayerPtr layer() { return std::make_shared<Layer>(); }

    // Geometry.
    Rect bounds() const { return bounds_; }
    void setBounds(Rect r);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    // The frame in the superlayer's coordinates (the bounding box when
    // transformed). Setting it sets position and bounds size.
    Rect frame() const;
    void setFrame(Rect r);
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);
    bool isGeometryFlipped() const { return geometryFlipped_; }
    void setGeometryFlipped(bool f);

    // Style.
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> c);
    std::optional<Color> borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<Color> c);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m);
    // The mask's alpha (drawn in this layer's coordinates) limits what this
    // layer and its sublayers show: opaque = shown, transparent = hidden.
    LayerPtr mask() const { return mask_; }
    void setMask(LayerPtr mask);

    // Contents.
    const QImage& contents() const { return contents_; }
    void setContents(QImage image);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity g);
    double contentsScale() const { return contentsScale_; }
    // Propagated to sublayers, as the views do on a backing-scale change.
    void setContentsScale(double s);
    // Drawing: drawInContext is called (through render) when the layer has
    // been marked with setNeedsDisplay or has never drawn; the result is
    // kept until the next setNeedsDisplay.
    // Rasterisation: a layer so marked is drawn with its sublayers into one
    // bitmap of rasterizationScale pixels per point, kept until the layer's
    // own content or anything below it changes; moving, transforming or
    // fading the layer itself reuses the bitmap.
    bool shouldRasterize() const { return shouldRasterize_; }
    void setShouldRasterize(bool r);
    double rasterizationScale() const { return rasterizationScale_; }
    void setRasterizationScale(double s);
    using DrawHandler = std::function<void(Layer&, GraphicsContext&)>;
    void setDrawHandler(DrawHandler h);
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    virtual void drawInContext(GraphicsContext& context);

    // Layout: layoutSublayers runs before the next render after setNeedsLayout.
    using LayoutHandler = std::function<void(Layer&)>;
    void setLayoutHandler(LayoutHandler h);
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // Tree.
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    void addSublayer(const LayerPtr& layer);
    void insertSublayer(const LayerPtr& layer, std::size_t index);
    void setSublayers(std::vector<LayerPtr> layers);
    void removeFromSuperlayer();
    Layer* superlayer() const { return superlayer_; }
    std::string name;

    // Damage: the rectangle (in the root's superlayer's coordinates) that a
    // change made stale is passed to the root's handler. A layer that is
    // not a root never calls its handler.
    using DamageHandler = std::function<void(Rect)>;
    void setDamageHandler(DamageHandler h) { damageHandler_ = std::move(h); }
    // What this layer and its visible sublayers may cover, in its own
    // coordinates: its bounds, grown by its sublayers' unless it masks to
    // its bounds.
    Rect visualExtent() const;
    // Maps this layer's coordinates into its superlayer's (position, anchor
    // point, transform, geometryFlipped).
    AffineTransform transformToSuperlayer() const;

    // Hit testing: the deepest visible layer whose bounds contain `p`
    // (given in this layer's superlayer's coordinates).
    LayerPtr hitTest(Point p);
    Point convertPointToSuperlayer(Point p) const;
    Point convertPointFromSuperlayer(Point p) const;

    // Animations.
    void setImplicitAnimations(bool on) { implicitAnimations_ = on; }
    bool implicitAnimations() const { return implicitAnimations_; }
    void addAnimation(Animation animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    // True when this layer or one below it has animations.
    bool hasAnimationsInTree() const;
    const Animation* animationForKey(const std::string& key) const;
    // The value of a key path as shown now: the model value with running
    // animations applied at the Animator's current time. Finished animations
    // with removedOnCompletion are dropped here.
    std::optional<AnimationValue> presentationValue(const std::string& keyPath);
    std::optional<AnimationValue> modelValue(const std::string& keyPath) const;

protected:
    // Called with the old value before a property changes, to add an
    // implicit animation when allowed.
    void willChange(const std::string& keyPath);
    // Reports this layer's extent as damaged. `content` when what the layer
    // itself draws changed (its rasterised bitmap is stale), not just where
    // or how translucently it is placed.
    void changed(bool content);
    friend class LayerPainter;
    Layer* hitTestLayer(Point p);
    bool sublayersInZOrder();
    // Where each sublayer may be hit, in this layer's coordinates (kept
    // until a sublayer changes): a hit test reads one array, not every
    // sublayer.
    const std::vector<Rect>& sublayerHitAreas();
    void sublayerHitAreaChanged(Layer* sublayer);
    void forgetSublayerHitAreas();

private:
    // Read for every layer by hit testing and culling: kept together.
    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    double zPosition_ = 0;
    bool geometryFlipped_ = false;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    std::vector<LayerPtr> sublayers_;
    bool transformIsIdentity_ = true;
    std::optional<bool> sublayersInZOrder_; // known until a z or the list changes
    std::vector<Rect> sublayerHitAreas_;
    bool sublayerHitAreasValid_ = false;
    std::vector<Layer*> staleHitAreas_; // sublayers whose entry must be redone
    AffineTransform transform_;
    std::optional<Color> backgroundColor_;
    std::optional<Color> borderColor_{Color::black()};
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
    LayerPtr mask_;
    QImage contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::resize;
    double contentsScale_ = 1;
    DrawHandler drawHandler_;
    LayoutHandler layoutHandler_;
    bool needsDisplay_ = true;
    bool needsLayout_ = false;
    QImage drawnCache_;
    bool drawnEmpty_ = false; // the own drawing left the bitmap transparent
    bool shouldRasterize_ = false;
    double rasterizationScale_ = 1;
    QImage rasterCache_;
    Rect rasterExtent_;
    bool rasterValid_ = false;
    DamageHandler damageHandler_;
    Layer* superlayer_ = nullptr;
    Layer* maskOwner_ = nullptr; // the layer this one masks
    bool implicitAnimations_ = false;
    std::vector<std::pair<std::string, Animation>> animations_;
};

enum class TextAlignment { natural, left, right, center, justified };

// A layer that draws a string, or attributed text, in its bounds from the
// top. Attributed text is one line placed by the alignment mode (runs
// without a colour take the foreground colour); wrapping and truncation
// apply to the plain string only.
class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> layer() { return std::make_shared<TextLayer>(); }
    const std::string& string() const { return string_; }
    void setString(std::string s);
    // Set, it is drawn in place of the plain string.
    const std::optional<AttributedText>& attributedString() const { return attributed_; }
    void setAttributedString(std::optional<AttributedText> text);
    const QFont& font() const { return font_; }
    void setFont(QFont f);
    double fontSize() const;
    void setFontSize(double points);
    Color foregroundColor() const { return foreground_; }
    void setForegroundColor(Color c);
    TextAlignment alignmentMode() const { return alignment_; }
    void setAlignmentMode(TextAlignment a);
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool w);
    bool truncatesTail() const { return truncatesTail_; }
    void setTruncatesTail(bool t);
    void drawInContext(GraphicsContext& context) override;

private:
    std::string string_;
    std::optional<AttributedText> attributed_;
    QFont font_;
    Color foreground_ = Color::white(1.0);
    TextAlignment alignment_ = TextAlignment::natural;
    bool wrapped_ = false;
    bool truncatesTail_ = false;
};

// A layer that fills and strokes a path given in its own coordinates.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> layer() { return std::make_shared<ShapeLayer>(); }
    const Path& path() const { return path_; }
    void setPath(Path p);
    std::optional<Color> fillColor() const { return fill_; }
    void setFillColor(std::optional<Color> c);
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule r);
    std::optional<Color> strokeColor() const { return stroke_; }
    void setStrokeColor(std::optional<Color> c);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    void drawInContext(GraphicsContext& context) override;

private:
    Path path_;
    std::optional<Color> fill_{Color::black()};
    FillRule fillRule_ = FillRule::winding;
    std::optional<Color> stroke_;
    double lineWidth_ = 1;
};

// The bounce a lane gives an entry it shows (a new marker flag, a chord
// diagram appearing): "transform.scale" through 0.4, 1.4 and 1.0 at key
// times 0.2, 0.5 and 0.8, and "zPosition" from z + 50 down to z (removed on
// completion), under the keys "scaleBounce" and "zBounce". Neither sets a
// duration, so the default one applies; both run on the Animator's clock
// and leave the model values alone. Nothing is added inside a transaction
// that disables actions, or while the user default
// "VELKDisableBounceAnimations" is set (read before the records are made
// and again before they are added). Returns whether they were added.
bool addBounceAnimations(Layer& layer, const UserDefaults& defaults);
inline constexpr const char* kDisableBounceAnimationsKey = "VELKDisableBounceAnimations";

// What one render did, for tests and measurements.
struct LayerRenderStats {
    int layersPainted = 0;     // layers whose own bounds met the part repainted
    int offscreenGroups = 0;   // groups composited through an offscreen bitmap
    int rasterizations = 0;    // rasterised bitmaps drawn anew
};

// Paints a layer tree (presentation values at the Animator's time).
//
// A layer at full opacity, and a translucent layer that paints one thing
// (a background, a bitmap, its own drawing or a border) and has neither
// sublayers nor a mask, is painted straight into the context (at its
// opacity). Other translucent or masked layers are composited as a group
// through an offscreen bitmap covering the group's extent (within the
// part repainted).
class LayerRenderer {
public:
    // Renders `root` into `context` at the context's current transform, with
    // the root placed by its own position/anchor/transform.
    static LayerRenderStats render(Layer& root, GraphicsContext& context);
    // Renders only what meets `dirty` (in the context's current user space,
    // the root's superlayer's coordinates), clipped to it; layers outside
    // it are skipped before any drawing.
    static LayerRenderStats render(Layer& root, GraphicsContext& context, Rect dirty);
    // Renders `root` into a new transparent image of `size` points at
    // `scale`; the image's bottom-left is the root's superlayer origin.
    static QImage renderToImage(Layer& root, Size size, double scale = 1.0);
};

} // namespace orvo::ui
