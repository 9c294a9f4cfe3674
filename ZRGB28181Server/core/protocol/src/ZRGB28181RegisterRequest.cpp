/*
 * Reads the values the registration rules need out of a libosip2 SIP message and passes them to
 * the rule functions (ZRRegisterExpiry, ZRTranslatedSource, ZRFindAgentAddress) as plain strings,
 * so those rules never touch osip types. Only the first Via, first Contact and first Authorization
 * header of a message are consulted. Each reader turns a null message, a missing header or a null
 * field into an empty string, 0, false or nullopt rather than failing. ZRRequestDigest copies the
 * Authorization values into a caller's ZRDigestFields.
 */
#include "ZRGB28181RegisterRequest.h"

#include <osipparser2/osip_parser.h>

#include "ZRText.h"

namespace {

// Turns a null C string from the parser into an empty string, so absent fields compare as empty in
// the rules.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Copies the user, host and port of a SIP URI; a null URI gives all three empty.
ZRUriParts PartsOf(const osip_uri_t* uri) {
  if (!uri) return {};
  return {Text(uri->username), Text(uri->host), Text(uri->port)};
}

}  // namespace

// Looks up the first header of that name (index 0) and returns null for a null message, a missing
// header or a lookup error. The returned text belongs to the message and lives only as long as the
// message does.
const char* ZRRequestHeader(osip_message_t* message, const char* name) {
  osip_header_t* header = nullptr;
  if (!message || osip_message_header_get_byname(message, name, 0, &header) < 0 || !header) {
    return nullptr;
  }
  return header->hvalue;
}

int ZRRequestExpires(osip_message_t* request) {
  const char* value = ZRRequestHeader(request, "expires");
  // A missing Expires header reads as 0; otherwise its text goes through ZRDecimalValue.
  return value ? ZRDecimalValue(value) : 0;
}

int ZRRequestRegisterExpiry(osip_message_t* request) {
  osip_contact_t* contact = nullptr;
  osip_uri_param_t* expires = nullptr;
  if (request && osip_message_get_contact(request, 0, &contact) >= 0 && contact) {
    // Only the first Contact is searched for an expires parameter, and ZRRegisterExpiry lets the
    // Expires header win over it.
    osip_contact_param_get_byname(contact, const_cast<char*>("expires"), &expires);
  }
  return ZRRegisterExpiry(ZRRequestHeader(request, "expires"), expires ? expires->gvalue : nullptr);
}

std::optional<ZRAgentAddress> ZRRequestTranslatedSource(osip_message_t* request) {
  osip_via_t* via = nullptr;
  // Without a top Via there is no address to compare against, so there is no translated source.
  if (!request || osip_message_get_via(request, 0, &via) < 0 || !via) return std::nullopt;
  osip_generic_param_t* received = nullptr;
  osip_generic_param_t* rport = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
  osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
  // The Via's sent-by host and port. The user part is not used here and stays empty.
  ZRUriParts parts{std::string(), Text(via->host), Text(via->port)};
  // A missing received or rport parameter, or an rport with no value, becomes an empty string,
  // which ZRTranslatedSource treats as not set.
  return ZRTranslatedSource(parts, received ? Text(received->gvalue) : std::string(),
                            rport ? Text(rport->gvalue) : std::string());
}

std::string ZRRequestFromUser(osip_message_t* request) {
  // A missing From header or From URI gives an empty user.
  if (!request || !request->from || !request->from->url) return {};
  return Text(request->from->url->username);
}

std::optional<ZRAgentAddress> ZRRequestAgentAddress(osip_message_t* request) {
  if (!request) return std::nullopt;
  osip_contact_t* contact = nullptr;
  // If a lookup fails, the pointer stays null, and null means that header is absent.
  osip_message_get_contact(request, 0, &contact);
  osip_via_t* via = nullptr;
  osip_message_get_via(request, 0, &via);
  ZRUriParts contactParts = PartsOf(contact ? contact->url : nullptr);
  ZRUriParts viaParts;
  if (via) viaParts = {std::string(), Text(via->host), Text(via->port)};
  ZRUriParts fromParts = PartsOf(request->from ? request->from->url : nullptr);
  // Pointers, not empty parts, tell ZRFindAgentAddress which headers exist. A From header with a
  // null URL still passes a part, with all fields empty.
  return ZRFindAgentAddress(contact ? &contactParts : nullptr, via ? &viaParts : nullptr,
                            request->from ? &fromParts : nullptr);
}

bool ZRRequestDigest(osip_message_t* request, ZRDigestFields* fields) {
  osip_authorization_t* auth = nullptr;
  // Only the first Authorization header is read. Without one, fields is left untouched and false
  // is returned.
  if (!request || osip_message_get_authorization(request, 0, &auth) < 0 || !auth) return false;
  // Values are taken as the parser holds them; no quotes are stripped here.
  fields->username = Text(osip_authorization_get_username(auth));
  fields->realm = Text(osip_authorization_get_realm(auth));
  fields->nonce = Text(osip_authorization_get_nonce(auth));
  fields->uri = Text(osip_authorization_get_uri(auth));
  fields->response = Text(osip_authorization_get_response(auth));
  return true;
}
