"""The host's logger."""
import logging

logger = logging.getLogger("tavra")
if not logger.handlers:
    _handler = logging.StreamHandler()
    _handler.setFormatter(logging.Formatter("%(levelname)s %(message)s"))
    logger.addHandler(_handler)
logger.setLevel(logging.INFO)
