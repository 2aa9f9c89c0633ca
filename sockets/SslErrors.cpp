/*
 * Recognises the TLS layer's error codes and gives each its short text.
 */
#include "sockets/SslErrors.h"

// Relies on the sslerror constants running consecutively from HandshakeFailed to CaFile, so each
// code in this range has a case below.
bool IsSslError(int Code) {
    return Code >= sslerror::HandshakeFailed && Code <= sslerror::CaFile;
}

std::string SslErrorDesc(int Code) {
    switch (Code) {
    case sslerror::HandshakeFailed:
        return "TLS handshake failed";
    case sslerror::ProtocolVersion:
        return "TLS protocol version not supported (TLS 1.2 or 1.3 needed)";
    case sslerror::UnknownCa:
        return "TLS certificate not trusted (unknown CA)";
    case sslerror::CertExpired:
        return "TLS certificate expired";
    case sslerror::CertNotYetValid:
        return "TLS certificate not yet valid";
    case sslerror::WrongHost:
        return "TLS certificate does not match the host";
    case sslerror::BadCertificate:
        return "TLS certificate refused";
    case sslerror::ClosedInHandshake:
        return "Connection closed during the TLS handshake";
    case sslerror::Truncated:
        return "TLS connection closed without close_notify";
    case sslerror::ProtocolError:
        return "TLS protocol error";
    case sslerror::CaFile:
        return "TLS CA file cannot be used";
    }
    // Reached for any code without a case, including socket and proxy codes.
    return "Not a TLS error";
}
