// What the registration code reads from a parsed SIP request.
#pragma once

#include <osipparser2/osip_message.h>

#include <optional>
#include <string>

#include "ZRGB28181RegisterRules.h"

// Decimal value of the first "Expires" header (name in any letter case); 0
// when there is none.
int ZRRequestExpires(osip_message_t* request);

// The expiry a REGISTER asks for: ZRRegisterExpiry of its Expires header
// and the expires parameter of its first Contact.
int ZRRequestRegisterExpiry(osip_message_t* request);

// ZRTranslatedSource of the first Via of a received request.
std::optional<ZRAgentAddress> ZRRequestTranslatedSource(osip_message_t* request);

// Value of the first header of that name (any letter case), or null.
const char* ZRRequestHeader(osip_message_t* message, const char* name);

// The user part of the From URI; empty when there is none.
std::string ZRRequestFromUser(osip_message_t* request);

// Where a new agent is reached, by the rules of ZRFindAgentAddress applied
// to the first Contact, the first Via and the From.
std::optional<ZRAgentAddress> ZRRequestAgentAddress(osip_message_t* request);

// The values of the first Authorization header, as they stand (quoted or not).
struct ZRDigestFields {
  std::string username, realm, nonce, uri, response;
};
bool ZRRequestDigest(osip_message_t* request, ZRDigestFields* fields);
