#include "platform/audio/sampler/SharedSoundFont.h"

#include "platform/audio/sampler/SamplerPreset.h"

#include <fluidsynth.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvo {
namespace {

// FluidSynth logs from any thread with printf; only its errors matter to us,
// and they are reported through our own Error records where they count.
void quietFluidLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<SharedSoundFont>> fonts;  // by canonical path
    std::size_t loaded = 0;
};

// Never destroyed: fonts outlive every sampler, including any still rendering
// while the process exits.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// A view's callbacks hand out the shared font's own presets. Views list no
// presets: iterating the shared font would share its cursor between threads
// (SharedSoundFont keeps the instrument list instead).
const char* viewName(fluid_sfont_t* view) {
    return fluid_sfont_get_name(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(view)));
}
fluid_preset_t* viewPreset(fluid_sfont_t* view, int bank, int program) {
    return fluid_sfont_get_preset(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(view)), bank, program);
}
void viewIterationStart(fluid_sfont_t*) {}
fluid_preset_t* viewIterationNext(fluid_sfont_t*) { return nullptr; }
int freeView(fluid_sfont_t* view) { return delete_fluid_sfont(view); }

Error unreadable(const std::filesystem::path& path, const char* expression) {
    Error e(kSamplerErrorDomain, kSamplerErrorSoundFontUnreadable,
            "The sampler's sound font \"" + path.string() + "\" could not be loaded.",
            "The file is not a readable SoundFont 2 file; reinstall timgm6mb-soundfont or choose another font.");
    e.userInfo["path"] = path.string();
    e.at(__FILE__, __LINE__, "SharedSoundFont::load", expression);
    return e;
}

} // namespace

const SharedSoundFont* SharedSoundFont::load(const std::filesystem::path& path, Error* error) {
    quietFluidLogging();
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    if (ec) canonical = path;

    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto it = r.fonts.find(canonical.string()); it != r.fonts.end()) return it->second.get();

    // FluidSynth loads fonts through a synthesizer. This one exists only to
    // hold the font: it is never rendered and never deleted, so the font and
    // everything its loader left it pointing to stay valid.
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* holder = nullptr;
    if (settings) {
        fluid_settings_setint(settings, "synth.polyphony", 1);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);  // every sample in memory now
        fluid_settings_setint(settings, "synth.lock-memory", 0);
        holder = new_fluid_synth(settings);
    }
    const int id = holder ? fluid_synth_sfload(holder, path.c_str(), 0) : FLUID_FAILED;
    fluid_sfont_t* font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(holder, id);
    if (!font) {
        fail(error, unreadable(path, holder ? "fluid_synth_sfload" : "new_fluid_synth(settings)"));
        if (holder) delete_fluid_synth(holder);
        if (settings) delete_fluid_settings(settings);
        return nullptr;
    }

    std::unique_ptr<SharedSoundFont> shared(new SharedSoundFont());
    shared->path_ = path;
    shared->settings_ = settings;
    shared->holder_ = holder;
    shared->font_ = font;
    fluid_sfont_iteration_start(font);
    while (fluid_preset_t* preset = fluid_sfont_iteration_next(font))
        shared->instruments_.emplace_back(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
    std::sort(shared->instruments_.begin(), shared->instruments_.end());
    ++r.loaded;
    return r.fonts.emplace(canonical.string(), std::move(shared)).first->second.get();
}

std::size_t SharedSoundFont::filesLoaded() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.loaded;
}

bool SharedSoundFont::hasInstrument(int bank, int program) const {
    return std::binary_search(instruments_.begin(), instruments_.end(), std::make_pair(bank, program));
}

int SharedSoundFont::attachTo(fluid_synth_t* synth) const {
    fluid_sfont_t* view = new_fluid_sfont(viewName, viewPreset, viewIterationStart, viewIterationNext, freeView);
    if (!view) return -1;
    fluid_sfont_set_data(view, font_);
    const int id = fluid_synth_add_sfont(synth, view);
    if (id == FLUID_FAILED) {
        delete_fluid_sfont(view);
        return -1;
    }
    return id;
}

} // namespace orvo
