// Stands in for a library whose subsystems have no sources yet.
