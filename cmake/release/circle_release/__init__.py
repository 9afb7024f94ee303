"""The release tools' Python half: what verify does, and what sign.sh and verify share."""
