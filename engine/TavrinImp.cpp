// Placeholder until the parser object lands.
