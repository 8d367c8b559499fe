// Graphs: nodes, connections, input callbacks and render notifies over the
// units of Units.cpp.
#include "platform/audio/graph/AudioUnitInstance.h"

#include <algorithm>
#include <functional>

namespace orvo {

// The state behind an AUGraph handle. Nodes and connections are records that outlast the units:
// closing deletes the units but keeps the records, so a later open can rebuild the same graph.
// Initialising needs an open graph, and starting needs an initialised one.
class AUGraphInstance {
public:
    // The unit is null until the graph opens. It is owned by the graph but has no smart pointer,
    // so copying a Node copies just the pointer, and dropping a Node without deleting its unit
    // leaks it.
    struct Node {
        AUNode id;
        AudioComponentDescription description;
        AudioUnit unit = nullptr;
    };
    struct Connection {
        AUNode source;
        uint32_t sourceOutput;
        AUNode dest;
        uint32_t destInput;
    };
    std::vector<Node> nodes;
    std::vector<Connection> connections;
    std::vector<std::pair<AURenderCallback, void*>> notifies;
    // The unit that now carries the notifies, or null. It is remembered apart from head() because
    // the head can change as nodes come and go, and removal must reach the unit that was given
    // them.
    AudioUnit notified = nullptr;
    // IDs start at 1 and aren't reused after a removal, so an old ID can't come to mean a newer
    // node.
    AUNode nextID = 1;
    bool open = false;
    bool initialized = false;

    // The pointer leads into the nodes vector, so adding or removing a node invalidates it.
    Node* find(AUNode id) {
        for (auto& n : nodes)
            if (n.id == id) return &n;
        return nullptr;
    }
    // With several output nodes, the one added first is the head; start, stop and the render
    // notifies apply to it alone.
    Node* head() {
        for (auto& n : nodes)
            if (n.description.componentType == kAudioUnitType_Output) return &n;
        return nullptr;
    }
    OSStatus instantiate(Node& n) {
        // Keeps an existing unit, which lets AUGraphOpen run again without replacing units already
        // in use.
        if (n.unit) return noErr;
        n.unit = makeAudioUnit(n.description);
        return n.unit ? noErr : kAudioComponentErr_NotFound;
    }
    OSStatus apply(const Connection& c) {
        Node* s = find(c.source);
        Node* d = find(c.dest);
        // Both units must exist, since the connection hands the source's unit pointer to the
        // destination.
        if (!s || !d || !s->unit || !d->unit) return kAUGraphErr_NodeNotFound;
        AudioUnitConnection conn{s->unit, c.sourceOutput, c.destInput};
        return d->unit->setProperty(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, c.destInput, &conn,
                                    sizeof conn);
    }
    void removeNotifies() {
        if (!notified) return;
        for (auto& [p, r] : notifies) notified->removeRenderNotify(p, r);
        notified = nullptr;
    }
    void installNotifies() {
        // Taking the old set off first keeps a notify from being installed twice when this runs
        // again on the same head.
        removeNotifies();
        Node* h = head();
        if (!h || !h->unit) return;
        for (auto& [p, r] : notifies) h->unit->addRenderNotify(p, r);
        notified = h->unit;
    }
};

OSStatus NewAUGraph(AUGraph* out) {
    if (!out) return kAudioUnitErr_InvalidPropertyValue;
    *out = new AUGraphInstance;
    return noErr;
}

OSStatus AUGraphOpen(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    for (auto& n : g->nodes)
        if (OSStatus s = g->instantiate(n)) return s;
    g->open = true;
    // Connections wait until each node has its unit, so the order in which nodes were added
    // doesn't matter.
    for (auto& c : g->connections) g->apply(c);
    return noErr;
}

OSStatus AUGraphClose(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    // Stops the devices and takes off the notifies while the units still exist; the deletes below
    // depend on it.
    AUGraphUninitialize(g);
    for (auto& n : g->nodes) {
        delete n.unit;
        n.unit = nullptr;
    }
    g->open = false;
    return noErr;
}

OSStatus DisposeAUGraph(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    // Node has no destructor that frees its unit, so the units must be deleted here before the
    // graph goes.
    AUGraphClose(g);
    delete g;
    return noErr;
}

OSStatus AUGraphAddNode(AUGraph g, const AudioComponentDescription* desc, AUNode* out) {
    if (!g || !desc || !out) return kAudioUnitErr_InvalidPropertyValue;
    AudioComponent c = AudioComponentFindNext(nullptr, desc);
    if (!c) return kAudioComponentErr_NotFound;
    // Stores the found component's own description, not the caller's search description. The ID is
    // used up even if making the unit fails: if node 3 fails, the next node gets 4.
    AUGraphInstance::Node n{g->nextID++, c->description};
    if (g->open)
        if (OSStatus s = g->instantiate(n)) return s;
    g->nodes.push_back(n);
    *out = n.id;
    return noErr;
}

OSStatus AUGraphRemoveNode(AUGraph g, AUNode node) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    auto* n = g->find(node);
    if (!n) return kAUGraphErr_NodeNotFound;
    // A running unit may be rendering on its device's thread, so it has to be stopped before it
    // can be removed.
    if (n->unit && n->unit->isRunning()) return kAUGraphErr_CannotDoInCurrentContext;
    // Must come before the delete, or notified would be left pointing at a freed unit. If both are
    // null, removeNotifies returns at once.
    if (n->unit == g->notified) g->removeNotifies();
    // Inputs fed by this node lose their source.
    for (auto& c : g->connections)
        if (c.source == node)
            if (auto* d = g->find(c.dest); d && d->unit) {
                AudioUnitConnection none{nullptr, 0, c.destInput};
                d->unit->setProperty(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, c.destInput, &none,
                                     sizeof none);
            }
    std::erase_if(g->connections, [&](auto& c) { return c.source == node || c.dest == node; });
    // The unit is deleted while n is still valid; the erase below moves the vector's elements.
    delete n->unit;
    std::erase_if(g->nodes, [&](auto& x) { return x.id == node; });
    return noErr;
}

OSStatus AUGraphNodeInfo(AUGraph g, AUNode node, AudioComponentDescription* outDesc, AudioUnit* outUnit) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    auto* n = g->find(node);
    if (!n) return kAUGraphErr_NodeNotFound;
    // The description is written even when the call then returns kAUGraphErr_NotOpen for the unit.
    // Either output may be null, and the graph keeps ownership of the unit it hands out.
    if (outDesc) *outDesc = n->description;
    if (outUnit) {
        if (!n->unit) return kAUGraphErr_NotOpen;
        *outUnit = n->unit;
    }
    return noErr;
}

OSStatus AUGraphGetNodeCount(AUGraph g, uint32_t* out) {
    if (!g || !out) return kAudioUnitErr_InvalidPropertyValue;
    *out = uint32_t(g->nodes.size());
    return noErr;
}

OSStatus AUGraphGetIndNode(AUGraph g, uint32_t index, AUNode* out) {
    if (!g || !out) return kAudioUnitErr_InvalidPropertyValue;
    // Indexes are positions, not IDs, and shift on removal: with nodes 1, 2 and 3, removing 2
    // makes index 1 give node 3.
    if (index >= g->nodes.size()) return kAUGraphErr_NodeNotFound;
    *out = g->nodes[index].id;
    return noErr;
}

OSStatus AUGraphConnectNodeInput(AUGraph g, AUNode source, uint32_t sourceOutput, AUNode dest, uint32_t destInput) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    if (!g->find(source) || !g->find(dest)) return kAUGraphErr_NodeNotFound;
    // A unit that fed itself would pull its own output without end.
    if (source == dest) return kAUGraphErr_InvalidConnection;
    if (g->initialized) return kAUGraphErr_CannotDoInCurrentContext;
    // An input has one source at most, so a new connection replaces the record of the old one. An
    // output has no such limit here.
    std::erase_if(g->connections, [&](auto& c) { return c.dest == dest && c.destInput == destInput; });
    AUGraphInstance::Connection c{source, sourceOutput, dest, destInput};
    // On a closed graph the connection is just recorded, and AUGraphOpen applies it later.
    if (g->open)
        if (OSStatus s = g->apply(c)) return s;
    g->connections.push_back(c);
    return noErr;
}

OSStatus AUGraphDisconnectNodeInput(AUGraph g, AUNode dest, uint32_t destInput) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    auto* d = g->find(dest);
    if (!d) return kAUGraphErr_NodeNotFound;
    if (g->initialized) return kAUGraphErr_CannotDoInCurrentContext;
    std::erase_if(g->connections, [&](auto& c) { return c.dest == dest && c.destInput == destInput; });
    if (d->unit) {
        // A null source unit is how a connection is cleared. The record alone isn't enough,
        // because the unit keeps its own copy of the source.
        AudioUnitConnection none{nullptr, 0, destInput};
        return d->unit->setProperty(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, destInput, &none,
                                    sizeof none);
    }
    return noErr;
}

OSStatus AUGraphSetNodeInputCallback(AUGraph g, AUNode dest, uint32_t destInput, const AURenderCallbackStruct* cb) {
    if (!g || !cb) return kAudioUnitErr_InvalidPropertyValue;
    auto* d = g->find(dest);
    if (!d) return kAUGraphErr_NodeNotFound;
    if (!d->unit) return kAUGraphErr_NotOpen;
    // The callback takes the place of a connection on this input. It is held by the unit and not
    // recorded in the graph, so after a close and reopen it must be set again.
    std::erase_if(g->connections, [&](auto& c) { return c.dest == dest && c.destInput == destInput; });
    return d->unit->setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, destInput, cb, sizeof *cb);
}

OSStatus AUGraphAddRenderNotify(AUGraph g, AURenderCallback proc, void* refCon) {
    if (!g || !proc) return kAudioUnitErr_InvalidPropertyValue;
    g->notifies.emplace_back(proc, refCon);
    // Before initialisation the notify is just stored, and AUGraphInitialize installs it on the
    // head.
    if (g->initialized) g->installNotifies();
    return noErr;
}

OSStatus AUGraphRemoveRenderNotify(AUGraph g, AURenderCallback proc, void* refCon) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    if (g->notified) g->notified->removeRenderNotify(proc, refCon);
    // Erases each matching entry, so one call undoes repeated adds of the same pair in the graph's
    // list.
    std::erase_if(g->notifies, [&](auto& n) { return n.first == proc && n.second == refCon; });
    return noErr;
}

OSStatus AUGraphInitialize(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    if (!g->open) return kAUGraphErr_NotOpen;
    if (g->initialized) return noErr;
    // Initialise sources before the units they feed, so each input takes
    // the format its source settled on (a device output settles its rate).
    std::vector<AUNode> sorted;
    // Visits a node's sources before adding the node itself. If output 1 is fed by mixer 2, and
    // that by sampler 3, post(1) goes down to 3 and the order becomes 3, 2, 1.
    std::function<void(AUNode)> post = [&](AUNode id) {
        if (std::find(sorted.begin(), sorted.end(), id) != sorted.end()) return;
        for (auto& c : g->connections)
            if (c.dest == id && std::find(sorted.begin(), sorted.end(), c.source) == sorted.end() && c.source != id)
                post(c.source);
        if (std::find(sorted.begin(), sorted.end(), id) == sorted.end()) sorted.push_back(id);
    };
    for (auto& n : g->nodes) post(n.id);
    for (AUNode id : sorted) {
        auto* n = g->find(id);
        // Must run before this unit's initialize, since an initialised unit no longer adopts
        // formats. If a source changed from 44100 to 48000 Hz while initialising, the input takes
        // 48000 here.
        for (auto& c : g->connections)
            if (c.dest == id)
                if (auto* s = g->find(c.source))
                    n->unit->adoptInputFormat(c.destInput, s->unit->outputFormat(c.sourceOutput));
        if (OSStatus s = n->unit->initialize()) {
            // One failure takes the whole graph back. This also reaches units that were not yet
            // initialised, so uninitialize has to accept those.
            for (auto& m : g->nodes) m.unit->uninitialize();
            return s;
        }
    }
    g->initialized = true;
    g->installNotifies();
    return noErr;
}

OSStatus AUGraphUninitialize(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    // Stop every device first, so no render runs while units let go of
    // their buffers.
    for (auto& n : g->nodes)
        if (n.unit && n.unit->isRunning()) n.unit->stop();
    // Comes after the stop, so the notifies stay in place until the devices have been told to
    // stop.
    g->removeNotifies();
    for (auto& n : g->nodes)
        if (n.unit) n.unit->uninitialize();
    g->initialized = false;
    return noErr;
}

OSStatus AUGraphIsInitialized(AUGraph g, bool* out) {
    if (!g || !out) return kAudioUnitErr_InvalidPropertyValue;
    *out = g->initialized;
    return noErr;
}

OSStatus AUGraphStart(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    auto* h = g->head();
    if (!h || !h->unit) return kAUGraphErr_OutputNodeErr;
    if (!g->initialized) return kAudioUnitErr_Uninitialized;
    // Just the head is started; the other units run when it pulls its input through the
    // connections.
    return h->unit->start();
}

OSStatus AUGraphStop(AUGraph g) {
    if (!g) return kAudioUnitErr_InvalidPropertyValue;
    auto* h = g->head();
    if (!h || !h->unit) return kAUGraphErr_OutputNodeErr;
    // Stopping a graph that isn't running succeeds without calling the unit.
    return h->unit->isRunning() ? h->unit->stop() : noErr;
}

OSStatus AUGraphIsRunning(AUGraph g, bool* out) {
    if (!g || !out) return kAudioUnitErr_InvalidPropertyValue;
    auto* h = g->head();
    *out = h && h->unit && h->unit->isRunning();
    return noErr;
}

} // namespace orvo
