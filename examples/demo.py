"""Start the velorin backend and report what it sees."""

import _velorin

_velorin.initialize()
try:
    print(f"devices: {_velorin.get_device_count()}")
    print(f"streams: {_velorin.get_stream_count()}")
finally:
    _velorin.finalize()
