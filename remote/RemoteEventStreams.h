#pragma once

namespace Halvo::Core {

// The remote core's event streams, relayed to the session's event callbacks. Installed as the
// process's EventStreamHooks when the library starts; the event manager calls them for remote
// sessions only, under its per-kind stream mutex.
// - Opening a kind's stream starts a listener thread bound to the calling session. It reads the
//   stream and fires each event through the session's CoreEventManager. A failure while converting
//   or firing one event (a throwing callback, a console level out of range) is logged at ERR with the
//   kind and reading goes on. An opening that fails raises and leaves no stream open.
// - Closing sends the kind's unsubscribe call, then cancels the stream whatever the call's result:
//   nothing of that stream fires afterwards.
// - A stream that ends otherwise (server gone, stream closed by the server) is finished and its status
//   logged at ERR once; it is not reopened while callbacks of the kind stay registered.
// Each listener releases itself on its own thread after its stream ended.
namespace RemoteEventStreams {

// Listener threads that have not yet released themselves: tests wait for 0 before they end.
int listenersAlive();

// The steps of opening a stream: keeping its control where the closing side finds it, opening the
// call, starting the listener thread.
enum class OpenStep
{
    Store,
    Open,
    Start,
};

// Makes the opening of streams fail where a test wants it. Nothing in the system installs a fault.
class OpenFaultSeam
{
public:
    // Called on the opening thread before each step; what it throws fails that step. Null removes it.
    static void install(void (*fault)(OpenStep));
};

} // namespace RemoteEventStreams

} // namespace Halvo::Core
