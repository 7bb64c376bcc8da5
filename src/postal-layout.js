// Postal window layout.
