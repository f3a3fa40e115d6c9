// Standard Base64 (RFC 4648 alphabet, "=" padding), as HTTP credentials and mail attachments
// carry it.
#pragma once

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view data);
