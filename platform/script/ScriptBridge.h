// Listens for scripts sent by the user's own processes: one D-Bus method,
// org.orvo.Orvo.Scripting.RunScript(string), on the object /org/orvo/Orvo
// under the name org.orvo.Orvo of the session bus (never the system bus or a
// socket of our own). A call from a peer whose user id is not ours is
// refused. The handler gets the argument (script text or a script file's
// path) and runs it; the method's reply is empty.
//
// Threads: main thread; the handler runs there. Ownership: stops listening
// when destroyed.
#pragma once

#include "platform/foundation/Error.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvo::script {

inline constexpr const char* kScriptServiceName = "org.orvo.Orvo";
inline constexpr const char* kScriptObjectPath = "/org/orvo/Orvo";
inline constexpr const char* kScriptInterface = "org.orvo.Orvo.Scripting";
inline constexpr const char* kRunScriptMethod = "RunScript";

class ScriptBridge {
public:
    using Handler = std::function<void(const QString& argument)>;

    explicit ScriptBridge(Handler handler);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // Registers the object and the name on the session bus. False with
    // *error when there is no session bus or the name is taken (another
    // instance listens); the program runs on without the bridge.
    bool listen(Error* error = nullptr);
    void stopListening();
    bool isListening() const { return listening_; }

private:
    class Object;
    Handler handler_;
    std::unique_ptr<Object> object_;
    bool listening_ = false;
};

} // namespace orvo::script
