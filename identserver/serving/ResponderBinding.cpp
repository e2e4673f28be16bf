// bindResponder: each event of the component forwarded to the responder, with the socket it names.
#include "identserver/serving/ResponderBinding.h"

#include "identserver/serving/IdentResponder.h"
#include "sockets/Sockets.h"

void bindResponder(TSockets& sockets, IdentResponder& responder)
{
    sockets.OnSessionAvailable = [&responder](TSockets*, SOCKET socket) { responder.sessionAvailable(socket); };
    sockets.OnDataAvailable = [&responder](TSockets*, SOCKET socket) { responder.dataAvailable(socket); };
    sockets.OnSessionClosed = [&responder](TSockets*, SOCKET socket) { responder.sessionClosed(socket); };
    sockets.OnErrorOccurred = [&responder](TSockets*, SOCKET socket, int error, const std::string& msg) {
        responder.errorOccurred(socket, error, msg);
    };
}
