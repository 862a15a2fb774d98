openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=My Secure Boot db key/" -keyout db.key -out db.pem
