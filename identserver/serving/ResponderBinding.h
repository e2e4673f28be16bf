// bindResponder: the socket component's four events, served by an ident responder.
#pragma once

class IdentResponder;
class TSockets;

// Binds OnSessionAvailable, OnDataAvailable, OnSessionClosed and OnErrorOccurred of `sockets` to the
// responder's handlers of the same events. The responder must outlive the binding (or the component).
void bindResponder(TSockets& sockets, IdentResponder& responder);
