// Intentionally empty: the baseline shared object for the module's load-time checks.
