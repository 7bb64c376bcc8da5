// Per-installation device identity.
