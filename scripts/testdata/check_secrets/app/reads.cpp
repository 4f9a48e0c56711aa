void reads() {
    env("LISTED_PASSWORD");
    std::getenv("LISTED_TOKEN");
    envOr("ZELKO_FLEET_TOKEN", "");   // a path
    env("ZELKO_REGISTRY_TOKEN_URL");  // a URL
    env("PLAIN_SETTING");
    std::getenv("UNLISTED_API_KEY");  // refused
    envOr("UNLISTED_SECRET", "x");    // refused
}
