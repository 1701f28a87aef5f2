// A small LV2 host on lilv: finds a plug-in by URI, reads its description and
// ports, and runs instances of it the way a Linux host does. It serves the
// tests and the renderer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <lv2/core/lv2.h>

typedef struct LilvWorldImpl LilvWorld;
typedef struct LilvPluginImpl LilvPlugin;
typedef struct LilvInstanceImpl LilvInstance;

namespace pellucine::host {

// Whether `text` reads as a URI, not a path: it starts with a scheme, letters
// and then ':' ("urn:...", "http://..."). [any-thread]
bool looksLikeUri(std::string_view text);

// Why a plug-in could not be opened; what() holds a message for people.
class Lv2LoadError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,           // no plug-in of that URI in the bundles read, or none in the bundle
        SeveralInBundle,    // a bundle given without a URI describes more than one plug-in
        CannotInstantiate,  // the library would not load, or instantiate() gave no instance
    };
    Lv2LoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct Lv2Port {
    enum class Type { Audio, Control, Atom, CV, Other };
    std::uint32_t index;
    std::string symbol;
    std::string name;
    Type type;
    bool input;  // an output otherwise
    // NaN where the description gives none.
    float minimum;
    float maximum;
    float defaultValue;
    bool optional = false;            // lv2:connectionOptional
    std::uint32_t minimumSize = 0;    // rsz:minimumSize of an atom port's buffer; 0 when not stated
};

class Lv2UridMap;

// A plug-in's description as lilv reads it from the bundles. Keeps lilv's
// world, and the URIDs its instances map, alive for the instances made from
// it. [main-thread]
class Lv2Plugin {
public:
    // Reads every bundle on LV2_PATH (or lilv's default folders). A bundle
    // folder given is read as well and takes the place of any other bundle
    // that describes the plug-in, so that no installed copy can stand in for
    // it. Throws Lv2LoadError (NotFound).
    static std::shared_ptr<const Lv2Plugin> open(const std::string& uri,
                                                 const std::string& bundlePath = {});
    // The one plug-in the bundle folder describes, read as above. Throws
    // Lv2LoadError (NotFound, SeveralInBundle).
    static std::shared_ptr<const Lv2Plugin> openBundle(const std::string& bundlePath);
    // The URIs of the plug-ins the bundles in the folders of `lv2Path`
    // (colon-separated, as LV2_PATH) describe. Reads their data only.
    static std::vector<std::string> urisOnPath(const std::string& lv2Path);
    ~Lv2Plugin();
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    std::string uri() const;
    std::string name() const;
    // The URI of the plug-in's class, e.g. http://lv2plug.in/ns/lv2core#FilterPlugin.
    std::string classUri() const;
    // The maintainer's name; empty when none is given.
    std::string maintainer() const;
    // The file path of the shared library.
    std::string libraryPath() const;
    // -1 when the description gives none.
    int minorVersion() const;
    int microVersion() const;
    // The release as people write it (doap:release's doap:revision); empty
    // when the description gives none.
    std::string releaseVersion() const;
    std::vector<std::string> requiredFeatures() const;
    std::vector<std::string> optionalFeatures() const;
    std::vector<std::string> extensionData() const;
    // The control output that reports the latency in samples, if any.
    std::optional<std::uint32_t> latencyPort() const;
    // Whether `text` is a saved state (lilv's Turtle) of this plug-in.
    bool acceptsState(const std::string& text) const;
    // The URIs of the presets the LV2 path holds for this plug-in.
    std::vector<std::string> presets() const;

    const std::vector<Lv2Port>& ports() const { return ports_; }
    // Null when no port has that symbol.
    const Lv2Port* findPort(std::string_view symbol) const;

private:
    friend class Lv2Instance;
    Lv2Plugin(LilvWorld* world, const LilvPlugin* plugin);
    int integerValue(const char* predicateUri) const;

    LilvWorld* world_;
    const LilvPlugin* plugin_;
    std::vector<Lv2Port> ports_;
    std::unique_ptr<Lv2UridMap> urids_;
};

// One instance. Every port but the audio ones is connected, from creation
// on, to a buffer the instance holds: each control to a value (inputs start
// at their default), atom inputs to an empty sequence and atom outputs to
// room of the size they ask for, both made afresh for every run, CV inputs to
// silence and CV outputs to scratch, optional ports of other kinds to
// nothing. The caller connects the audio ports. A plug-in with a worker has
// its work done at once, and the responses delivered right after the run that
// asked, as in offline rendering. The destructor deactivates an active
// instance and cleans it up.
class Lv2Instance {
public:
    // Loads the library and instantiates the plug-in at that sample rate.
    // The host features offered (hostFeatures()): urid:map and urid:unmap,
    // options (sample rate, block lengths, sequence size),
    // buf-size:boundedBlockLength, which holds while run() is never given
    // more than `maxBlockLength` frames, and worker:schedule. Throws
    // Lv2LoadError (CannotInstantiate). [main-thread]
    static std::unique_ptr<Lv2Instance> create(std::shared_ptr<const Lv2Plugin> plugin,
                                               double sampleRate, std::uint32_t maxBlockLength = 4096);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    const Lv2Plugin& plugin() const { return *plugin_; }
    // The plug-in's own entry points, for callers that drive it directly.
    const LV2_Descriptor* descriptor() const;
    LV2_Handle handle() const;

    // [audio-class: never during run()] Null disconnects.
    void connectPort(std::uint32_t index, void* data);
    // [main-thread]
    void activate();
    void deactivate();
    bool active() const { return active_; }
    // [audio-thread & active]
    void run(std::uint32_t frames);

    // A control port's value; the plug-in reads it at its next run().
    // Ignored, or 0, for an index that is no control port. [any-thread]
    void setControl(std::uint32_t index, float value);
    float control(std::uint32_t index) const;

    // The state as a preset, Turtle text with its prefixes: the input
    // controls' values and whatever the plug-in's state interface adds, its
    // subject `subjectUri` (written relative to itself, as <>, when it is a
    // file's) and its label, when not empty. [main-thread & !active]
    std::string saveState(const std::string& subjectUri = "urn:pellucine:state", const std::string& label = {}) const;
    // False, and nothing changed, when `text` is no saved state of this plug-in.
    // [main-thread & !active]
    bool restoreState(const std::string& text);
    // One of presets(); false, and nothing changed, when it cannot be read.
    // [main-thread & !active]
    bool restorePreset(const std::string& presetUri);

    // The features create() offers, by URI.
    static const std::vector<std::string>& hostFeatures();

private:
    struct Features;
    struct Worker;
    // Made afresh before every run. [audio-thread]
    void resetAtomPorts();
    Lv2Instance(std::shared_ptr<const Lv2Plugin> plugin, std::unique_ptr<Features> features,
                LilvInstance* instance);

    std::shared_ptr<const Lv2Plugin> plugin_;
    std::unique_ptr<Features> features_;  // the plug-in may hold on to them
    LilvInstance* instance_;
    std::unique_ptr<float[]> controls_;  // one per port; only control ports use theirs
    struct AtomBuffer {
        std::uint32_t port;
        bool input;
        std::vector<std::uint64_t> room;  // 8-byte aligned, as atoms are
    };
    std::vector<AtomBuffer> atoms_;
    std::uint32_t sequenceType_ = 0, chunkType_ = 0;  // URIDs of atom:Sequence and atom:Chunk
    std::vector<std::vector<float>> cvBuffers_;
    std::unique_ptr<Worker> worker_;
    bool active_ = false;
};

}  // namespace pellucine::host
