// Pairs each secret setting's name with a second, possibly empty text.
constexpr secretSetting kSecretSettings[] = {
    {"LISTED_PASSWORD", ""},
    {"LISTED_TOKEN", "svc"},
};
