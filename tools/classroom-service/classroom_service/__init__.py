"""In-memory stand-in for the classroom service, for tests and local runs."""
