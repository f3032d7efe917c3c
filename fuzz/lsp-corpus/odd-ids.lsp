Content-Length: 75

{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}}Content-Length: 52

{"jsonrpc":"2.0","method":"initialized","params":{}}Content-Length: 42

{"jsonrpc":"2.0","id":1.0,"method":"exit"}Content-Length: 47

{"jsonrpc":"2.0","id":null,"method":"shutdown"}Content-Length: 43

{"jsonrpc":"2.0","id":true,"method":"exit"}Content-Length: 45

{"jsonrpc":"2.0","id":{},"method":"shutdown"}Content-Length: 42

{"jsonrpc":"2.0","id":[1],"method":"exit"}Content-Length: 63

{"jsonrpc":"2.0","id":18446744073709551616,"method":"shutdown"}Content-Length: 42

{"jsonrpc":"2.0","id":1.5,"method":"exit"}Content-Length: 49

{"jsonrpc":"2.0","id":-1e300,"method":"shutdown"}Content-Length: 26

{"id":1.0,"method":"exit"}Content-Length: 56

{"jsonrpc":"2.0","id":3,"method":"shutdown","params":{}}