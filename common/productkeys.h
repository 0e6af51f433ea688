#pragma once
// Keys of the product description shared by the provisioning and signing tools.
#include <string>

static const std::string KEY_PRODUCT_NAME = "product_name";
static const std::string KEY_PRODUCT_ID = "product_id";
static const std::string KEY_SECURITY_ENABLE = "security_enable";
static const std::string KEY_SWD_ENABLE = "swd_enable";
static const std::string KEY_SIGN_TYPE = "sign_type";
