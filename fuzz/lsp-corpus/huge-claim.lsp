Content-Length: 1073741824

