cert-to-efi-sig-list -g 5A1F0E2C-7B3D-4C88-9E61-2D4B8A9F0C17 db.pem db.esl
sign-efi-sig-list -a -g 5A1F0E2C-7B3D-4C88-9E61-2D4B8A9F0C17 -k KEK.key -c KEK.pem db db.esl db.auth
