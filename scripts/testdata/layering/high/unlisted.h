/* Returns 2; inline lets several source files include the definition. */
inline int Unlisted() { return 2; }
